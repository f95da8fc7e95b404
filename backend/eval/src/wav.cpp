// WAV reading (RIFF/WAVE, PCM integer or IEEE float, any rate and channel
// count), down-mixing, resampling to 16 kHz, and WAV writing.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "kelvox/eval/evaluator.hpp"

namespace kelvox::eval {
namespace {

// What an answer recording may be: the 16 kHz length is computed from the
// header and anything longer, or sampled below 8 kHz, is refused before any
// sample is decoded.
constexpr int kMaxSeconds = 360;
constexpr int kMinSourceRate = 8000;

// WAVE format tags as they appear in the fmt chunk: 1 is integer PCM, 3 is IEEE float, and 0xFFFE
// (extensible) carries the real tag at the start of its sub-format.
constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// Assembles four bytes little-endian, p[0] least significant, so bytes 10 00 00 00 give 16. The
// caller must make sure four bytes are readable.
std::uint32_t read_u32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t read_u16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

// Appends least significant byte first, the mirror of read_u32, so 36 becomes 24 00 00 00.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}

// The fields decode_wav takes from the fmt chunk; for an extensible header, tag already holds the
// sub-format's tag.
struct Format {
  std::uint16_t tag = 0;
  int channels = 0;
  int rate = 0;
  int bits = 0;
};

// Maps one little-endian sample to about [-1, 1). 8-bit data is unsigned around 128; 16- and
// 32-bit integers are signed. For 24-bit, the three bytes fill the top of a 32-bit word and the
// arithmetic right shift sign-extends them: 00 00 80 gives -8388608, which maps to -1.0.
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
        // NaN or infinite floats become 0 so that one bad sample cannot spread through the
        // resampler's sums.
        return std::isfinite(v) ? v : 0.0f;
      }
      return float(double(std::int32_t(read_u32(p))) / 2147483648.0);
    // Other sizes decode as silence; decode_wav refuses them before any sample is read.
    default: return 0.0f;
  }
}

// Normalised sinc: 1 at x = 0 avoids 0/0, and the zeros fall on the nonzero integers.
double sinc(double x) { return x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x); }

// Kaiser-windowed sinc; the cut-off follows the lower of the two Nyquist
// frequencies so that down-sampling does not alias. The filter is tabulated at
// 512 sub-sample phases and linearly interpolated between them.
class SincResampler {
 public:
  // ratio_ is output per input sample. For 22050 to 16000 Hz, ratio_ is about 0.7256, cutoff is
  // about 0.689 and half_width is about 23.2 input samples, giving 49 taps centred on tap 24. For
  // 8000 to 16000 Hz, the cutoff is 0.95 and there are 35 taps.
  SincResampler(int from_rate, int to_rate) : ratio_(double(to_rate) / from_rate) {
    const double cutoff = std::min(1.0, ratio_) * 0.95;
    constexpr int kZeroCrossings = 16;
    const double half_width = kZeroCrossings / cutoff;  // in input samples
    constexpr double kBeta = 8.0;
    // Power series of the modified Bessel function I0: each term is the previous one times
    // (x/2k)^2, and 29 terms are summed.
    auto bessel_i0 = [](double x) {
      double sum = 1, term = 1;
      for (int k = 1; k < 30; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
      }
      return sum;
    };
    const double i0_beta = bessel_i0(kBeta);
    // An odd tap count puts the centre tap on the base input sample.
    taps_ = int(std::ceil(half_width)) * 2 + 1;
    centre_ = taps_ / 2;
    // kPhases + 1 rows, with frac running from 0 to 1 inclusive, so that at() can always read row
    // ph + 1 for interpolation.
    table_.resize(std::size_t(kPhases + 1) * std::size_t(taps_));
    for (int ph = 0; ph <= kPhases; ++ph) {
      const double frac = double(ph) / kPhases;
      for (int t = 0; t < taps_; ++t) {
        // Distance in input samples from the output position to tap t. Taps beyond half_width keep
        // weight 0.
        const double x = double(t - centre_) - frac;
        double w = 0;
        if (std::abs(x) < half_width) {
          const double r = x / half_width;
          w = bessel_i0(kBeta * std::sqrt(1 - r * r)) / i0_beta;
        }
        // The cutoff factor keeps the filter's gain at DC near 1 even when the cutoff is below the
        // input Nyquist frequency.
        table_[std::size_t(ph) * taps_ + t] = float(cutoff * sinc(cutoff * x) * w);
      }
    }
  }

  // Counts the whole output samples only, so 100 samples at 8000 Hz become 200 at 16000 Hz. If n *
  // ratio_ is below 1, the result is 0 and run() calls neither fill nor emit.
  std::size_t output_length(std::size_t input_length) const {
    return std::size_t(std::floor(double(input_length) * ratio_));
  }

  // Resamples n input samples, which fill(first, count, out) decodes on demand
  // block by block, so only a block of the input is held at a time; emit(i, v)
  // receives each output sample in order.
  template <class Fill, class Emit>
  void run(std::size_t n, Fill&& fill, Emit&& emit) const {
    // fill must write exactly count samples starting at input index first. emit sees indices 0 to
    // out_len - 1 in ascending order.
    const std::size_t out_len = output_length(n);
    constexpr std::size_t kBlock = 16384;  // output samples per block
    std::vector<float> window;
    for (std::size_t i0 = 0; i0 < out_len; i0 += kBlock) {
      const std::size_t i1 = std::min(out_len, i0 + kBlock);
      // The input samples this block of output reads, clipped to the input.
      const auto lo = std::max<std::ptrdiff_t>(0, base_of(i0) - centre_);
      // hi is exclusive and covers the last tap of the block's last output, matching the k range
      // that at() visits.
      const auto hi = std::min<std::ptrdiff_t>(std::ptrdiff_t(n), base_of(i1 - 1) + (taps_ - centre_));
      window.resize(std::size_t(hi - lo));
      fill(std::size_t(lo), window.size(), window.data());
      for (std::size_t i = i0; i < i1; ++i) emit(i, at(i, window, lo, hi));
    }
  }

 private:
  static constexpr int kPhases = 512;

  // Uses the same floor(i / ratio_) as at(), so the window and the taps agree on every base. With
  // ratio 2, i = 5 gives 2.
  std::ptrdiff_t base_of(std::size_t i) const { return std::ptrdiff_t(std::floor(double(i) / ratio_)); }

  // With ratio 2 and i = 5: pos is 2.5, base is 2, frac is 0.5 and phf is 256, so row 256 is used
  // with mix 0. Between rows, the coefficients are blended linearly. ph is capped at kPhases - 1
  // in case frac * kPhases rounds up to kPhases.
  float at(std::size_t i, const std::vector<float>& window, std::ptrdiff_t lo, std::ptrdiff_t hi) const {
    const double pos = double(i) / ratio_;
    const auto base = std::ptrdiff_t(std::floor(pos));
    const double frac = pos - double(base);
    const double phf = frac * kPhases;
    const int ph = std::min(int(phf), kPhases - 1);
    const float mix = float(phf - ph);
    const float* a = &table_[std::size_t(ph) * taps_];
    const float* b = &table_[std::size_t(ph + 1) * taps_];
    double acc = 0;
    for (int t = 0; t < taps_; ++t) {
      const std::ptrdiff_t k = base + (t - centre_);
      // Taps that fall before the start or past the end of the input are skipped, which acts as
      // zero padding at the edges.
      if (k < lo || k >= hi) continue;
      acc += double(window[std::size_t(k - lo)]) * (a[t] + (b[t] - a[t]) * mix);
    }
    return float(acc);
  }

  double ratio_;
  int taps_ = 0, centre_ = 0;
  std::vector<float> table_;
};

std::int16_t to_pcm16(float v) { return std::int16_t(std::lround(std::clamp(v * 32768.0f, -32768.0f, 32767.0f))); }

}  // namespace

// Rates that are not positive throw. Equal rates or empty input return a plain copy. Otherwise
// fill reads straight from the input span.
std::vector<float> resample(std::span<const float> input, int from_rate, int to_rate) {
  if (from_rate <= 0 || to_rate <= 0) throw EvalError("resample: sample rates must be positive");
  if (from_rate == to_rate || input.empty()) return {input.begin(), input.end()};
  const SincResampler resampler(from_rate, to_rate);
  std::vector<float> out(resampler.output_length(input.size()));
  resampler.run(
      input.size(), [&](std::size_t first, std::size_t count, float* to) { std::copy_n(&input[first], count, to); },
      [&](std::size_t i, float v) { out[i] = v; });
  return out;
}

// After the 12-byte RIFF header, each chunk is an 8-byte id and size header followed by its body.
// The walk stops once both fmt and data have been seen, so later chunks are never read. A second
// fmt chunk before data replaces the first. The result is mono 16-bit PCM at kSampleRate, together
// with the source rate and channel count.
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
      // The fmt layout is tag at 0, channels at 2, rate at 4 and bits at 14. The byte rate and
      // block align are not read; the frame size is recomputed from bits and channels.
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
    // Bodies of odd size are followed by a pad byte, so a chunk of size 7 puts the next one 8
    // bytes after its body.
    pos = body + size + (size & 1);
  }
  if (!have_fmt) throw EvalError("WAV file has no fmt chunk");
  if (!have_data) throw EvalError("WAV file has no data chunk");
  if (fmt.tag != kFormatPcm && fmt.tag != kFormatFloat)
    throw EvalError("unsupported WAV encoding " + std::to_string(fmt.tag) + " (only PCM and IEEE float)");
  const bool bits_ok =
      fmt.tag == kFormatFloat ? fmt.bits == 32 : (fmt.bits == 8 || fmt.bits == 16 || fmt.bits == 24 || fmt.bits == 32);
  if (!bits_ok) throw EvalError("unsupported WAV sample size " + std::to_string(fmt.bits) + " bits");
  // Besides rejecting nonsense headers, these bounds keep frame_bytes nonzero for the division
  // below.
  if (fmt.channels < 1 || fmt.channels > 64)
    throw EvalError("unsupported WAV channel count " + std::to_string(fmt.channels));
  if (fmt.rate < kMinSourceRate || fmt.rate > 768000)
    throw EvalError("unsupported WAV sample rate " + std::to_string(fmt.rate) + " Hz (8000 to 768000)");

  // The length at 16 kHz follows from the header: a recording too long to be
  // an answer is refused before anything is decoded or allocated.
  const std::size_t sample_bytes = std::size_t(fmt.bits / 8);
  const std::size_t frame_bytes = sample_bytes * std::size_t(fmt.channels);
  // A trailing partial frame is dropped: 16-bit stereo has 4-byte frames, so 10 data bytes hold 2
  // frames.
  const std::size_t frames = data.size() / frame_bytes;
  const std::size_t out_len =
      fmt.rate == kSampleRate ? frames : SincResampler(fmt.rate, kSampleRate).output_length(frames);
  // The limit is 360 × kSampleRate output samples. The message reports whole seconds at the source
  // rate.
  if (out_len > std::size_t(kMaxSeconds) * kSampleRate)
    throw EvalError("WAV recording is " + std::to_string(frames / std::size_t(fmt.rate)) + " s long (at most " +
                    std::to_string(kMaxSeconds) + " s)");

  // Frames are mixed down block by block as the resampler asks for them.
  auto fill = [&](std::size_t first, std::size_t count, float* out) {
    // Averages the channels with equal weight: stereo 0.5 and -0.5 give 0. Indices count frames,
    // not bytes.
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* p = data.data() + (first + i) * frame_bytes;
      float sum = 0;
      for (int c = 0; c < fmt.channels; ++c) sum += sample_at(p + std::size_t(c) * sample_bytes, fmt);
      out[i] = sum / float(fmt.channels);
    }
  };
  Wav wav;
  wav.source_rate = fmt.rate;
  wav.source_channels = fmt.channels;
  wav.samples.resize(out_len);
  // At the target rate no filtering is done; each frame is mixed and converted on its own.
  if (fmt.rate == kSampleRate) {
    float v = 0;
    for (std::size_t i = 0; i < frames; ++i) {
      fill(i, 1, &v);
      wav.samples[i] = to_pcm16(v);
    }
  } else {
    // samples was sized to out_len above, so emit can write each sample by its index.
    SincResampler(fmt.rate, kSampleRate).run(frames, fill, [&](std::size_t i, float v) {
      wav.samples[i] = to_pcm16(v);
    });
  }
  return wav;
}

// Only regular files are accepted; directories and devices get the same "cannot open" error. The
// descriptor is closed right after mmap, and the mapping stays valid until munmap. The Unmap guard
// releases it on every exit, including when decode_wav throws. Decoding errors are rethrown with
// the path prefixed.
Wav load_wav(const std::filesystem::path& path) {
  // Mapped rather than read: a file refused from its header costs no copy.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EvalError("cannot open " + path.string());
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw EvalError("cannot open " + path.string());
  }
  const auto size = std::size_t(st.st_size);
  // An empty file is not mapped; its empty span then fails the RIFF check in decode_wav.
  void* mapped = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
  ::close(fd);
  if (size && mapped == MAP_FAILED) throw EvalError("cannot read " + path.string());
  struct Unmap {
    void* p;
    std::size_t n;
    ~Unmap() {
      if (p) ::munmap(p, n);
    }
  } unmap{mapped, size};
  try {
    return decode_wav({static_cast<const std::uint8_t*>(mapped), size});
  } catch (const EvalError& e) {
    throw EvalError(path.string() + ": " + e.what());
  }
}

// Writes a 44-byte header for mono 16-bit PCM. The RIFF size is the file length minus 8, which is
// 36 plus the data bytes. The byte rate is rate × 2 and the block align is 2. One second at 16000
// Hz gives 32000 data bytes and a 32044-byte file.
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
  // Each sample is written as its two's-complement bit pattern, low byte first.
  for (std::int16_t s : pcm) put_u16(out, std::uint16_t(s));
  return out;
}

}  // namespace kelvox::eval
