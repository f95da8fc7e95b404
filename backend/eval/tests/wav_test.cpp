/*
 * Tests decode_wav, encode_wav, load_wav and resample using WAV files built in memory. wav_bytes
 * writes a RIFF file in any rate, channel count and sample format, with a LIST chunk ahead of fmt.
 * sine supplies a half-scale tone, and measured_hz reads back its frequency. Decoding must give 16
 * kHz mono with the same pitch, length and amplitude, must refuse malformed, too long or too
 * coarse input, and must resample in blocks exactly as in one pass.
 */
#include <cmath>
#include <cstring>
#include <numbers>

#include <gtest/gtest.h>

#include "kelvox/eval/evaluator.hpp"

namespace kelvox::eval {
namespace {

// Each value goes to all channels of its frame, little-endian. Format tag 3 writes 32-bit floats
// whatever bits says; 16 and 24 bits write signed integers scaled to full range; any other width
// writes unsigned 8-bit with 128 as zero, so 0.0 becomes 128.
std::vector<std::uint8_t> wav_bytes(int rate, int channels, int bits, std::uint16_t format,
                                    const std::vector<double>& frames_per_channel_0) {
  std::vector<std::uint8_t> data;
  for (double v : frames_per_channel_0) {
    for (int c = 0; c < channels; ++c) {
      if (format == 3) {
        float f = float(v);
        std::uint8_t b[4];
        std::memcpy(b, &f, 4);
        data.insert(data.end(), b, b + 4);
      } else if (bits == 16) {
        const auto s = std::int16_t(std::lround(v * 32767));
        data.push_back(std::uint8_t(s));
        data.push_back(std::uint8_t(std::uint16_t(s) >> 8));
      } else if (bits == 24) {
        const auto s = std::int32_t(std::lround(v * 8388607));
        // The three low bytes of the 32-bit value carry its two's-complement form, so -1 becomes
        // FF FF FF.
        for (int k = 0; k < 3; ++k) data.push_back(std::uint8_t(std::uint32_t(s) >> (8 * k)));
      } else {
        data.push_back(std::uint8_t(std::lround(v * 127 + 128)));
      }
    }
  }
  std::vector<std::uint8_t> out;
  auto u32 = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(std::uint8_t(v >> (8 * k)));
  };
  auto u16 = [&](std::uint16_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
  };
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  u32(std::uint32_t(36 + 8 + data.size()));
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'L', 'I', 'S', 'T'});
  u32(4);
  out.insert(out.end(), {'I', 'N', 'F', 'O'});  // an unrelated chunk before fmt is skipped
  out.insert(out.end(), {'f', 'm', 't', ' '});
  u32(16);
  u16(format);
  u16(std::uint16_t(channels));
  u32(std::uint32_t(rate));
  // Byte rate and block align follow from the format: 44100 Hz, 2 channels and 16 bits give 176400
  // bytes per second and 4 bytes per frame.
  u32(std::uint32_t(rate * channels * bits / 8));
  u16(std::uint16_t(channels * bits / 8));
  u16(std::uint16_t(bits));
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  u32(std::uint32_t(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<double> sine(int rate, double hz, double seconds) {
  std::vector<double> v(std::size_t(rate * seconds));
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.5 * std::sin(2 * std::numbers::pi * hz * double(i) / rate);
  return v;
}

// Frequency from the zero-crossing count of the middle half.
double measured_hz(const std::vector<std::int16_t>& s) {
  int crossings = 0;
  const std::size_t b = s.size() / 4, e = s.size() * 3 / 4;
  for (std::size_t i = b + 1; i < e; ++i) crossings += (s[i - 1] < 0) != (s[i] < 0);
  // A sine crosses zero twice per period. For 440 Hz, the 4000-sample middle half of 0.5 s at 16
  // kHz has about 220 crossings, and 220 / 2 / 0.25 s = 440.
  return crossings / 2.0 / (double(e - b) / kSampleRate);
}

struct FormatCase {
  int rate, channels, bits;
  std::uint16_t format;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.rate << "Hz/" << c.channels << "ch/" << c.bits << "bit" << (c.format == 3 ? "/float" : "");
}

class WavFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(WavFormats, DecodeTo16kMonoKeepingPitchAndLength) {
  const auto c = GetParam();
  const auto wav = decode_wav(wav_bytes(c.rate, c.channels, c.bits, c.format, sine(c.rate, 440, 0.5)));
  EXPECT_EQ(wav.source_rate, c.rate);
  EXPECT_EQ(wav.source_channels, c.channels);
  EXPECT_NEAR(double(wav.samples.size()), 8000, 2);
  EXPECT_NEAR(measured_hz(wav.samples), 440, 3);
  // sine's amplitude of 0.5 puts the expected peak near 16384 on the 16-bit scale.
  int peak = 0;
  for (auto s : wav.samples) peak = std::max(peak, std::abs(int(s)));
  EXPECT_NEAR(peak, 16384, 900);  // amplitude kept through the resampler
}

INSTANTIATE_TEST_SUITE_P(Formats, WavFormats,
                         ::testing::Values(FormatCase{16000, 1, 16, 1}, FormatCase{44100, 2, 16, 1},
                                           FormatCase{48000, 1, 24, 1}, FormatCase{22050, 1, 8, 1},
                                           FormatCase{8000, 1, 16, 1}, FormatCase{32000, 2, 32, 3}));

TEST(WavRoundTrip, EncodeThenDecodeIsExact) {
  // Covers both 16-bit extremes and the values one step either side of zero.
  std::vector<std::int16_t> pcm{0, 1, -1, 32767, -32768, 1234};
  const auto wav = decode_wav(encode_wav(pcm));
  EXPECT_EQ(wav.samples, pcm);
}

TEST(WavErrors, RejectWhatIsNotAPcmWav) {
  auto good = wav_bytes(16000, 1, 16, 1, sine(16000, 200, 0.1));
  std::vector<std::vector<std::uint8_t>> bad;
  bad.push_back({});
  bad.push_back({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '});
  auto no_data = good;
  // 12 bytes of RIFF header, 12 of LIST chunk (an 8-byte header plus "INFO") and 24 of fmt chunk
  // (8 plus 16).
  no_data.resize(12 + 12 + 24);  // RIFF header, LIST chunk and fmt chunk only
  bad.push_back(no_data);
  auto alaw = good;
  // Byte 32 is the first byte of the fmt body, which is the low byte of the little-endian format
  // tag.
  alaw[12 + 12 + 8] = 6;  // format tag: A-law
  bad.push_back(alaw);
  for (const auto& b : bad) EXPECT_THROW(decode_wav(b), EvalError);
  EXPECT_THROW(load_wav("/nonexistent/answer.wav"), EvalError);
}

// Recordings refused from their header: too long at 16 kHz or sampled too
// coarsely. The data chunk may announce more than the file holds (a streamed
// writer's open size), so the refusal must also hold for the bytes present.
TEST(WavErrors, RefuseTooLongOrTooCoarseFromTheHeader) {
  struct Case {
    const char* name;
    int rate;
    double seconds;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"1 kHz", 1000, 1, false},
      {"just under 8 kHz", 7999, 1, false},
      {"8 kHz, 360 s", 8000, 360, true},
      {"8 kHz, 360 s and one frame", 8000, 360 + 1.0 / 8000, false},
      {"44.1 kHz, 361 s", 44100, 361, false},
  };
  for (const auto& c : cases) {
    // 8-bit silence keeps the files small. 8 kHz for 360 s is 2 880 000 frames, and the accepted
    // case must decode to 360 × 16000 = 5 760 000 samples.
    auto bytes = wav_bytes(c.rate, 1, 8, 1, std::vector<double>(std::size_t(std::llround(c.rate * c.seconds)), 0.0));
    if (c.accepted) {
      EXPECT_EQ(decode_wav(bytes).samples.size(), std::size_t(c.seconds * kSampleRate)) << c.name;
    } else {
      try {
        decode_wav(bytes);
        ADD_FAILURE() << c.name << " was accepted";
      } catch (const EvalError& e) {
        // Rates below 8000 must be refused for their rate, and the others for their length.
        EXPECT_TRUE(std::string(e.what()).find(c.rate < 8000 ? "sample rate" : "at most 360 s") != std::string::npos)
            << c.name << ": " << e.what();
      }
    }
  }
}

// The resampler works block by block: a long tone comes out continuous across
// the block joints, equal to resampling the whole signal at once.
TEST(WavResample, BlocksJoinSeamlessly) {
  const auto tone = sine(44100, 440, 3.0);  // 48 000 output samples: several blocks
  std::vector<float> mono(tone.begin(), tone.end());
  const auto whole = resample(mono, 44100, kSampleRate);
  const auto wav = decode_wav(wav_bytes(44100, 1, 24, 1, tone));
  // The decoded file must match resampling of the whole signal to within 2e-4, about six steps of
  // the 16-bit output. The first and last 64 samples are left out of the comparison with the ideal
  // tone.
  ASSERT_EQ(wav.samples.size(), whole.size());
  for (std::size_t i = 0; i < whole.size(); ++i) {
    const double ideal = 0.5 * std::sin(2 * std::numbers::pi * 440 * double(i) / kSampleRate);
    ASSERT_NEAR(wav.samples[i] / 32768.0, whole[i], 2e-4) << i;
    if (i > 64 && i + 64 < whole.size()) {
      ASSERT_NEAR(whole[i], ideal, 0.01) << i;
    }
  }
}

}  // namespace
}  // namespace kelvox::eval
