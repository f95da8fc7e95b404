// WAV reading (RIFF/WAVE, PCM integer or IEEE float, any rate and channel
// count), down-mixing, resampling to 16 kHz, and WAV writing.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>

#include "kelvox/eval/evaluator.hpp"

namespace kelvox::eval {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

std::uint32_t read_u32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t read_u16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}

struct Format {
  std::uint16_t tag = 0;
  int channels = 0;
  int rate = 0;
  int bits = 0;
};

float sample_at(const std::uint8_t* p, const Format& f) {
  switch (f.bits) {
    case 8: return (float(p[0]) - 128.0f) / 128.0f;
    case 16: return float(std::int16_t(read_u16(p))) / 32768.0f;
    case 24: {
      std::int32_t v =
          std::int32_t(std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 24) >> 8;
      return float(v) / 8388608.0f;
    }
    case 32:
      if (f.tag == kFormatFloat) {
        float v;
        std::uint32_t u = read_u32(p);
        std::memcpy(&v, &u, sizeof v);
        return std::isfinite(v) ? v : 0.0f;
      }
      return float(double(std::int32_t(read_u32(p))) / 2147483648.0);
    default: return 0.0f;
  }
}

double sinc(double x) { return x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x); }

}  // namespace

std::vector<float> resample(std::span<const float> input, int from_rate, int to_rate) {
  if (from_rate <= 0 || to_rate <= 0) throw EvalError("resample: sample rates must be positive");
  if (from_rate == to_rate || input.empty()) return {input.begin(), input.end()};
  // Kaiser-windowed sinc; the cut-off follows the lower of the two Nyquist
  // frequencies so that down-sampling does not alias.
  const double ratio = double(to_rate) / from_rate;
  const double cutoff = std::min(1.0, ratio) * 0.95;
  constexpr int kZeroCrossings = 16;
  const double half_width = kZeroCrossings / cutoff;  // in input samples
  constexpr double kBeta = 8.0;
  auto bessel_i0 = [](double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 30; ++k) {
      term *= (x / (2 * k)) * (x / (2 * k));
      sum += term;
    }
    return sum;
  };
  const double i0_beta = bessel_i0(kBeta);
  // Polyphase table: the filter at 512 sub-sample phases, linearly interpolated.
  constexpr int kPhases = 512;
  const int taps = int(std::ceil(half_width)) * 2 + 1;
  std::vector<float> table(std::size_t(kPhases + 1) * std::size_t(taps));
  const int centre = taps / 2;
  for (int ph = 0; ph <= kPhases; ++ph) {
    const double frac = double(ph) / kPhases;
    for (int t = 0; t < taps; ++t) {
      const double x = double(t - centre) - frac;
      double w = 0;
      if (std::abs(x) < half_width) {
        const double r = x / half_width;
        w = bessel_i0(kBeta * std::sqrt(1 - r * r)) / i0_beta;
      }
      table[std::size_t(ph) * taps + t] = float(cutoff * sinc(cutoff * x) * w);
    }
  }
  const std::size_t out_len = std::size_t(std::floor(double(input.size()) * ratio));
  std::vector<float> out(out_len);
  const auto n = std::ptrdiff_t(input.size());
  for (std::size_t i = 0; i < out_len; ++i) {
    const double pos = double(i) / ratio;
    const auto base = std::ptrdiff_t(std::floor(pos));
    const double frac = pos - double(base);
    const double phf = frac * kPhases;
    const int ph = std::min(int(phf), kPhases - 1);
    const float mix = float(phf - ph);
    const float* a = &table[std::size_t(ph) * taps];
    const float* b = &table[std::size_t(ph + 1) * taps];
    double acc = 0;
    for (int t = 0; t < taps; ++t) {
      const std::ptrdiff_t k = base + (t - centre);
      if (k < 0 || k >= n) continue;
      acc += double(input[std::size_t(k)]) * (a[t] + (b[t] - a[t]) * mix);
    }
    out[i] = float(acc);
  }
  return out;
}

Wav decode_wav(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    throw EvalError("not a RIFF/WAVE file");
  Format fmt;
  bool have_fmt = false;
  std::span<const std::uint8_t> data;
  bool have_data = false;
  std::size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    const std::uint8_t* chunk = bytes.data() + pos;
    const std::size_t size = read_u32(chunk + 4);
    const std::size_t body = pos + 8;
    const std::size_t avail = std::min(size, bytes.size() - body);  // a truncated last chunk is read as far as it goes
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (avail < 16) throw EvalError("WAV fmt chunk too short");
      const std::uint8_t* f = bytes.data() + body;
      fmt.tag = read_u16(f);
      fmt.channels = read_u16(f + 2);
      fmt.rate = int(read_u32(f + 4));
      fmt.bits = read_u16(f + 14);
      if (fmt.tag == kFormatExtensible) {
        if (avail < 26) throw EvalError("WAV extensible fmt chunk too short");
        fmt.tag = read_u16(f + 24);  // the sub-format GUID starts with the format tag
      }
      have_fmt = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      data = bytes.subspan(body, avail);
      have_data = true;
      if (size == 0xFFFFFFFF || size == 0) data = bytes.subspan(body);  // streamed writers leave the size open
    }
    if (have_fmt && have_data) break;
    pos = body + size + (size & 1);
  }
  if (!have_fmt) throw EvalError("WAV file has no fmt chunk");
  if (!have_data) throw EvalError("WAV file has no data chunk");
  if (fmt.tag != kFormatPcm && fmt.tag != kFormatFloat)
    throw EvalError("unsupported WAV encoding " + std::to_string(fmt.tag) + " (only PCM and IEEE float)");
  const bool bits_ok =
      fmt.tag == kFormatFloat ? fmt.bits == 32 : (fmt.bits == 8 || fmt.bits == 16 || fmt.bits == 24 || fmt.bits == 32);
  if (!bits_ok) throw EvalError("unsupported WAV sample size " + std::to_string(fmt.bits) + " bits");
  if (fmt.channels < 1 || fmt.channels > 64)
    throw EvalError("unsupported WAV channel count " + std::to_string(fmt.channels));
  if (fmt.rate < 1000 || fmt.rate > 768000) throw EvalError("unsupported WAV sample rate " + std::to_string(fmt.rate));

  const std::size_t frame_bytes = std::size_t(fmt.bits / 8) * std::size_t(fmt.channels);
  const std::size_t frames = data.size() / frame_bytes;
  std::vector<float> mono(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const std::uint8_t* p = data.data() + i * frame_bytes;
    float sum = 0;
    for (int c = 0; c < fmt.channels; ++c) sum += sample_at(p + std::size_t(c) * (fmt.bits / 8), fmt);
    mono[i] = sum / float(fmt.channels);
  }
  const std::vector<float> at16k = resample(mono, fmt.rate, kSampleRate);
  Wav wav;
  wav.source_rate = fmt.rate;
  wav.source_channels = fmt.channels;
  wav.samples.resize(at16k.size());
  std::transform(at16k.begin(), at16k.end(), wav.samples.begin(),
                 [](float v) { return std::int16_t(std::lround(std::clamp(v * 32768.0f, -32768.0f, 32767.0f))); });
  return wav;
}

Wav load_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EvalError("cannot open " + path.string());
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    return decode_wav(bytes);
  } catch (const EvalError& e) {
    throw EvalError(path.string() + ": " + e.what());
  }
}

std::vector<std::uint8_t> encode_wav(std::span<const std::int16_t> pcm, int sample_rate) {
  const auto data_bytes = std::uint32_t(pcm.size() * 2);
  std::vector<std::uint8_t> out;
  out.reserve(44 + data_bytes);
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  put_u32(out, 36 + data_bytes);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put_u32(out, 16);
  put_u16(out, kFormatPcm);
  put_u16(out, 1);
  put_u32(out, std::uint32_t(sample_rate));
  put_u32(out, std::uint32_t(sample_rate) * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put_u32(out, data_bytes);
  for (std::int16_t s : pcm) put_u16(out, std::uint16_t(s));
  return out;
}

}  // namespace kelvox::eval
