/*
 * Exercises evaluate() and to_result_record() on synthetic speech that needs no synthesiser.
 * synth() turns semitone contours into harmonic buzzes separated by silence, and the four kTone
 * shapes stand for the four tones. Tests cover tone classification, calibration against a profile
 * from profile_speaker(), alignment of missing, extra and merged syllables, the recordings that
 * cannot be assessed, the JSON record, and requests that must throw. Each test builds its own
 * audio, so no test depends on another.
 */
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "analysis.hpp"
#include "kelvox/eval/evaluator.hpp"

namespace kelvox::eval {
namespace {

// A voiced syllable: a harmonic series whose F0 follows `contour` (semitones
// relative to `base_hz`, linearly interpolated over the syllable).
struct Syl {
  // Points in semitones relative to the base frequency, spread evenly over the syllable. At least
  // two points are needed, since synth reads index k + 1.
  std::vector<double> contour;
  double ms = 260;
};

// Starts with 200 ms of silence, then appends each syllable followed by gap_ms of silence. Phase
// is accumulated sample by sample, so pitch glides without jumps. Twelve harmonics at 1/h
// amplitude are halved and scaled by amplitude, then clamped to [-1, 1] and scaled to 16-bit.
std::vector<std::int16_t> synth(const std::vector<Syl>& syllables, double base_hz = 140, double gap_ms = 320,
                                double amplitude = 0.3) {
  std::vector<double> out(std::size_t(0.2 * kSampleRate), 0.0);
  for (const Syl& s : syllables) {
    const auto n = std::size_t(s.ms / 1000 * kSampleRate);
    double phase = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // Maps sample i onto the contour. At the last sample of a 3-point contour, pos is 2; k is
      // held at 1 so the last segment is used with fraction 1.
      const double pos = double(i) / double(n - 1) * double(s.contour.size() - 1);
      const auto k = std::min(std::size_t(pos), s.contour.size() - 2);
      const double st = s.contour[k] + (s.contour[k + 1] - s.contour[k]) * (pos - double(k));
      // Semitones to Hz is base × 2^(st/12), so +3 at 140 Hz is about 166.5 Hz.
      phase += 2 * std::numbers::pi * base_hz * std::exp2(st / 12) / kSampleRate;
      double v = 0;
      for (int h = 1; h <= 12; ++h) v += std::sin(h * phase) / h;
      const double t_ms = double(i) * 1000 / kSampleRate;
      // Ramps up over 20 ms and down over 30 ms, reaching 0 at the syllable's end.
      const double env = std::min({1.0, t_ms / 20.0, (s.ms - t_ms) / 30.0});
      out.push_back(amplitude * env * v / 2);
    }
    out.insert(out.end(), std::size_t(gap_ms / 1000 * kSampleRate), 0.0);
  }
  std::vector<std::int16_t> pcm(out.size());
  for (std::size_t i = 0; i < out.size(); ++i)
    pcm[i] = std::int16_t(std::lround(std::clamp(out[i], -1.0, 1.0) * 32767));
  return pcm;
}

// Level at +3; a rise from -2 to +3.5; a dip to -6 that recovers to -3.5; a fall from +4 to -5.
const Syl kTone1{{3, 3}};
const Syl kTone2{{-2, -1.5, 3.5}};
const Syl kTone3{{-3, -5.5, -6, -3.5}};
const Syl kTone4{{4, 2, -5}};

// Every call is in chapter mode, with an optional speaker profile.
Outcome run(const std::vector<std::int16_t>& pcm, const std::string& ref, const SpeakerProfile* p = nullptr) {
  return evaluate(pcm, Request{"chapter", ref}, p);
}

TEST(ToneContours, SyntheticGlidesClassifiedRight) {
  const auto pcm = synth({kTone1, kTone2, kTone3, kTone4, kTone4, kTone3, kTone2, kTone1});
  const auto o = run(pcm, "妈(ma1) 麻(ma2) 马(ma3) 骂(ma4) 骂(ma4) 马(ma3) 麻(ma2) 妈(ma1)");
  ASSERT_TRUE(o.assessable) << o.problem;
  EXPECT_EQ(o.syllables_found, 8);
  const int expected[] = {1, 2, 3, 4, 4, 3, 2, 1};
  for (std::size_t i = 0; i < 8; ++i) {
    ASSERT_TRUE(o.chars[i].detected_tone) << i;
    EXPECT_EQ(*o.chars[i].detected_tone, expected[i]) << i;
    EXPECT_EQ(o.chars[i].level, 1) << i;
  }
  EXPECT_DOUBLE_EQ(o.completeness, 100);
  EXPECT_GT(o.accuracy, 90);
}

// 290 Hz is about twice 140 Hz, so the tones must come from shape relative to the voice, not from
// absolute pitch.
TEST(ToneContours, OctaveHigherVoiceGivesTheSameTones) {
  const auto pcm = synth({kTone4, kTone2, kTone1, kTone3}, 290);
  const auto o = run(pcm, "骂(ma4) 麻(ma2) 妈(ma1) 马(ma3)");
  const int expected[] = {4, 2, 1, 3};
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(o.chars[i].detected_tone) << i;
    EXPECT_EQ(*o.chars[i].detected_tone, expected[i]) << i;
  }
}

TEST(ToneContours, IsolatedSyllableUsesTheCalibration) {
  // A level syllable alone is high or low only against the speaker's range.
  const SpeakerProfile profile = profile_speaker(synth({kTone1, kTone2, kTone3, kTone4, kTone2, kTone4}));
  ASSERT_GT(profile.median_f0_hz, 100);
  const auto high = run(synth({kTone1}), "妈(ma1)", &profile);
  ASSERT_TRUE(high.chars[0].detected_tone);
  EXPECT_EQ(*high.chars[0].detected_tone, 1);
  const auto falling = run(synth({kTone4}), "妈(ma1)", &profile);
  EXPECT_EQ(falling.chars[0].level, 3);
}

TEST(ToneContours, CalibrationFromOneSyllableIsNotTrusted) {
  // One high level syllable shows no range: taken as one, a low third tone
  // would sit at its centre. The shape decides instead.
  const SpeakerProfile one = profile_speaker(synth({kTone1}));
  EXPECT_EQ(one.syllables, 1);
  const auto o = run(synth({kTone4}), "骂(ma4)", &one);
  EXPECT_EQ(o.chars[0].detected_tone, 4);
  const SpeakerProfile six = profile_speaker(synth({kTone1, kTone2, kTone3, kTone4, kTone2, kTone4}));
  EXPECT_EQ(six.syllables, 6);
}

TEST(WrongTones, AreMarkedWrong) {
  // Every syllable carries a different tone from the one its reference asks for.
  const auto pcm = synth({kTone4, kTone1, kTone2, kTone4});
  const auto o = run(pcm, "妈(ma1) 骂(ma4) 骂(ma4) 麻(ma2)");
  for (const auto& c : o.chars) EXPECT_EQ(c.level, 3) << c.ch;
  EXPECT_LT(o.accuracy, 20);
}

TEST(Alignment, MissedSyllableLeavesItsCharacterWithoutLevel) {
  // Three syllables for four characters: the gap is placed at ma3, so completeness is 3/4, or 75.
  const auto pcm = synth({kTone1, kTone2, kTone4});
  const auto o = run(pcm, "妈(ma1) 麻(ma2) 马(ma3) 骂(ma4)");
  ASSERT_EQ(o.chars.size(), 4u);
  EXPECT_TRUE(o.chars[0].level && o.chars[1].level && o.chars[3].level);
  EXPECT_FALSE(o.chars[2].level);
  EXPECT_FALSE(o.chars[2].detected_tone);
  EXPECT_DOUBLE_EQ(o.completeness, 75);
  EXPECT_EQ(o.chars[3].detected_tone, 4);
}

TEST(Alignment, ExtraSyllableIsCountedNotAssigned) {
  // The middle dip fits neither reference character. It counts as extra, lowering fluency but not
  // completeness.
  const auto pcm = synth({kTone1, kTone3, kTone4});
  const auto o = run(pcm, "妈(ma1) 骂(ma4)");
  EXPECT_EQ(o.extra_syllables, 1);
  EXPECT_EQ(o.chars[0].detected_tone, 1);
  EXPECT_EQ(o.chars[1].detected_tone, 4);
  EXPECT_DOUBLE_EQ(o.completeness, 100);
  EXPECT_LT(o.fluency, 100);
}

TEST(Alignment, ThirdToneSandhiAndErhuaAccepted) {
  // 我好 read 2-3 as the sandhi demands; 花儿 as one rhotacised syllable. (A
  // buzz has no nasal murmur, so a syllable with n would be heard as l.)
  const auto pcm = synth({kTone2, kTone3, kTone1, kTone4});
  const auto o = run(pcm, "我(wo3)好(hao3) 花(hua1)儿(er:1) 大(da4)");
  ASSERT_EQ(o.chars.size(), 5u);
  EXPECT_EQ(o.chars[0].level, 1);
  EXPECT_EQ(o.chars[1].level, 1);
  EXPECT_EQ(o.chars[2].level, 1);
  EXPECT_EQ(o.chars[3].level, 1);
  EXPECT_EQ(o.chars[3].start_ms, o.chars[2].start_ms);
  EXPECT_DOUBLE_EQ(o.completeness, 100);
}

struct ProblemCase {
  const char* name;
  std::vector<std::int16_t> pcm;
  const char* problem;
};

std::vector<std::int16_t> clipped() {
  auto pcm = synth({kTone1, kTone4, kTone2}, 140, 320, 1.6);  // driven far past full scale
  return pcm;
}

// A fixed-seed linear congruential generator; its top 8 bits minus 128 give samples within ±128,
// under 0.4 % of full scale.
std::vector<std::int16_t> faint_noise() {
  std::vector<std::int16_t> pcm(kSampleRate * 2);
  std::uint32_t x = 12345;
  for (auto& s : pcm) {
    x = x * 1664525u + 1013904223u;
    s = std::int16_t(int(x >> 24) - 128);
  }
  return pcm;
}

// Lets gtest print the case's name instead of its sample bytes.
void PrintTo(const ProblemCase& c, std::ostream* os) { *os << c.name; }

class CannotAssess : public ::testing::TestWithParam<ProblemCase> {};

// Whatever the cause, there is no score, but there is a reason code and a message, and both
// reference characters are still listed as missed.
TEST_P(CannotAssess, SaysWhyInsteadOfScoring) {
  const auto& c = GetParam();
  const auto o = run(c.pcm, "妈(ma1) 骂(ma4)");
  EXPECT_FALSE(o.assessable) << c.name;
  EXPECT_EQ(o.problem, c.problem) << c.name;
  ASSERT_EQ(o.chars.size(), 2u);  // the reference is still reported, all missed
  EXPECT_FALSE(o.chars[0].level);
  const auto record = to_result_record(o, Request{"chapter", "妈(ma1) 骂(ma4)"});
  EXPECT_TRUE(record["overall"].is_null());
  EXPECT_EQ(record["problem"], c.problem);
  EXPECT_FALSE(record["message"].get<std::string>().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, CannotAssess,
    ::testing::Values(ProblemCase{"digital silence", std::vector<std::int16_t>(kSampleRate * 2, 0), "silence"},
                      ProblemCase{"faint steady noise", faint_noise(), "silence"},
                      ProblemCase{"clipped", clipped(), "clipping"},
                      ProblemCase{"200 ms", std::vector<std::int16_t>(kSampleRate / 5, 100), "too_short"},
                      ProblemCase{"a 100 ms blip", synth({Syl{{0, 0}, 90}}), "too_short"}),
    [](const auto& info) {
      // Characters other than letters and digits become '_' to form the test name, so "200 ms"
      // becomes "200_ms".
      std::string n = info.param.name;
      for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

TEST(Recordings, SpeechFillingTheWholeRecordingIsAssessed) {
  // No silence around it at all: the kit may start and stop right on the voice.
  const auto padded = synth({Syl{{4, 2, -5}, 450}}, 140, 0);
  // Removes the 200 ms lead-in and 400 more samples, past the 20 ms rise, and cuts 400 from the
  // end, so the voice runs from the first sample to the last.
  const std::vector<std::int16_t> pcm(padded.begin() + kSampleRate / 5 + 400, padded.end() - 400);
  const SpeakerProfile profile = profile_speaker(synth({kTone1, kTone2, kTone3, kTone4, kTone2, kTone4}));
  const auto o = run(pcm, "骂(ma4)", &profile);
  ASSERT_TRUE(o.assessable) << o.problem;
  EXPECT_EQ(o.chars[0].detected_tone, 4);
}

TEST(Record, CarriesOneDetailPerReferenceCharacter) {
  const auto pcm = synth({kTone1, kTone4});
  // Three characters against two syllables; the neutral tone is reported as expected_tone 0.
  const Request req{"chapter", "妈(ma1) 学(xue2)生(sheng0)"};
  const auto j = to_result_record(evaluate(pcm, req), req);
  ASSERT_EQ(j["details"].size(), 3u);
  for (const auto& d : j["details"]) {
    for (const char* key : {"char", "expected_tone", "detected_tone", "confidence_level", "start_ms", "end_ms"})
      EXPECT_TRUE(d.contains(key)) << key;
  }
  EXPECT_EQ(j["details"][0]["char"], "妈");
  EXPECT_EQ(j["details"][2]["expected_tone"], 0);
  EXPECT_EQ(j["hypothesis"], "");
  EXPECT_TRUE(j["sentenceInfo"].is_array());
  EXPECT_TRUE(j["accuracy"].is_number());
}

TEST(Record, FreedomModeReportsTimingAndNoText) {
  const auto pcm = synth({kTone1, kTone4, kTone2, kTone3, kTone1}, 140, 500);
  const Request req{"freedom", ""};
  const auto o = evaluate(pcm, req);
  ASSERT_TRUE(o.assessable);
  EXPECT_EQ(o.syllables_found, 5);
  // Five syllables give four gaps between them. Speaking time should be about 5 × 260 ms.
  EXPECT_EQ(o.pause_count, 4);  // 500 ms gaps are pauses (400 ms and more)
  EXPECT_NEAR(o.speaking_ms, 5 * 260, 120);
  const auto j = to_result_record(o, req);
  EXPECT_EQ(j["hypothesis"], "");
  EXPECT_TRUE(j["accuracy"].is_null());
  EXPECT_TRUE(j["completeness"].is_null());
  EXPECT_TRUE(j["fluency"].is_number());
  EXPECT_TRUE(j["details"].empty());
}

TEST(Requests, BadOnesAreRefusedClearly) {
  const auto pcm = synth({kTone1});
  // An unknown mode, an empty reference, an impossible tone digit and a reference of 5001
  // characters must each throw.
  EXPECT_THROW(evaluate(pcm, Request{"sentence", "妈(ma1)"}), EvalError);
  EXPECT_THROW(evaluate(pcm, Request{"chapter", ""}), EvalError);
  EXPECT_THROW(evaluate(pcm, Request{"chapter", "妈(ma9)"}), EvalError);
  std::string huge;
  for (int i = 0; i < 5001; ++i) huge += "妈(ma1)";
  EXPECT_THROW(evaluate(pcm, Request{"chapter", huge}), EvalError);
}

}  // namespace
}  // namespace kelvox::eval
