// The pitch a learner is shown: the contour read and the target tone's shape.
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "analysis.hpp"
#include "kelvox/eval/evaluator.hpp"

namespace kelvox::eval {
namespace {

// Harmonic syllables whose F0 glides linearly between the given semitones
// (relative to 140 Hz), 260 ms each with 320 ms pauses.
std::vector<std::int16_t> glides(const std::vector<std::pair<double, double>>& syllables) {
  std::vector<std::int16_t> pcm(std::size_t(0.2 * kSampleRate), 0);
  for (auto [from, to] : syllables) {
    const auto n = std::size_t(0.26 * kSampleRate);
    double phase = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double st = from + (to - from) * double(i) / double(n - 1);
      phase += 2 * std::numbers::pi * 140 * std::exp2(st / 12) / kSampleRate;
      double v = 0;
      for (int h = 1; h <= 12; ++h) v += std::sin(h * phase) / h;
      const double t_ms = double(i) * 1000 / kSampleRate;
      const double env = std::min({1.0, t_ms / 20.0, (260 - t_ms) / 30.0});
      pcm.push_back(std::int16_t(std::lround(0.15 * env * v * 32767)));
    }
    pcm.insert(pcm.end(), std::size_t(0.32 * kSampleRate), 0);
  }
  return pcm;
}

double slope(const std::vector<float>& v) { return v.empty() ? 0.0 : double(v.back()) - double(v.front()); }

struct SandhiCase {
  const char* ref;
  std::size_t index;
  int tone;
};

TEST(ToneAfterSandhi, FollowsTheRulesWithinAWord) {
  const SandhiCase cases[] = {
      {"你(ni3)好(hao3)", 0, 2},   // third before third
      {"你(ni3) 好(hao3)", 0, 3},  // not across words
      {"一(yi1)样(yang4)", 0, 2},  // 一 before a fourth
      {"一(yi1)天(tian1)", 0, 4},  // 一 before other tones
      {"一(yi1)", 0, 1},           // alone
      {"不(bu4)对(dui4)", 0, 2},   // 不 before a fourth
      {"不(bu4)行(xing2)", 0, 4},
      {"花(hua1)儿(er:1)好(hao3)", 0, 1},  // a rhotacised ending is skipped
      {"学(xue2)生(sheng0)", 1, 0},
      {"字", 0, -1},  // bare character
  };
  for (const auto& c : cases) {
    const auto units = parse_ref_text(c.ref);
    EXPECT_EQ(tone_after_sandhi(units, c.index), c.tone) << c.ref;
  }
}

TEST(TargetPitch, ShapesOnTheFiveLevelScale) {
  const auto units = parse_ref_text("妈(ma1) 麻(ma2) 马(ma3) 骂(ma4) 你(ni3)好(hao3)");
  const auto high = target_pitch(units, 0), rise = target_pitch(units, 1), dip = target_pitch(units, 2),
             fall = target_pitch(units, 3), sandhi = target_pitch(units, 4), half = target_pitch(units, 5);
  for (const auto* v : {&high, &rise, &dip, &fall, &sandhi, &half}) ASSERT_EQ(v->size(), std::size_t(kPitchPoints));
  EXPECT_FLOAT_EQ(high.front(), 5);
  EXPECT_FLOAT_EQ(high.back(), 5);
  EXPECT_GT(slope(rise), 1.5);
  EXPECT_LT(slope(fall), -3.5);
  EXPECT_LT(*std::min_element(dip.begin(), dip.end()), dip.front());  // dips, then rises
  EXPECT_GT(dip.back(), dip.front());
  EXPECT_GT(slope(sandhi), 1.5);  // 你 of 你好 is read rising
  EXPECT_LT(half.back(), 4.5);    // 好 ends 你好: a full third
  EXPECT_TRUE(target_pitch(parse_ref_text("字"), 0).empty());
}

TEST(LearnerPitch, RisingReadingOfAFallingTargetShowsBoth) {
  // Four syllables: high, rise, low, and a rise where a fall is expected.
  const auto pcm = glides({{4, 4}, {-2, 3.5}, {-5, -6}, {-2, 3.5}});
  const Request req{"chapter", "妈(ma1) 麻(ma2) 马(ma3) 骂(ma4)"};
  const auto o = evaluate(pcm, req);
  ASSERT_TRUE(o.assessable) << o.problem;
  const auto& c = o.chars[3];
  EXPECT_EQ(c.level, 3);
  EXPECT_EQ(c.target_tone, 4);
  ASSERT_EQ(c.pitch.size(), std::size_t(kPitchPoints));
  EXPECT_GT(slope(c.pitch), 1.0) << "the learner rose";
  EXPECT_LT(slope(c.target_pitch), -3.0) << "the target falls";
  for (float v : c.pitch) {
    EXPECT_GE(v, 0.5f);
    EXPECT_LE(v, 5.5f);
  }
  // The high level syllable sits above the low one on the learner's scale.
  EXPECT_GT(o.chars[0].pitch[16], o.chars[2].pitch[16] + 1.5);
  // The span is the syllable's place in the recording: 200 ms lead, then 580 ms per syllable.
  EXPECT_NEAR(c.start_ms, 200 + 3 * 580, 40);
  EXPECT_NEAR(c.end_ms - c.start_ms, 260, 50);
}

TEST(LearnerPitch, RecordCarriesPointsAndMissedCharactersHaveNone) {
  const auto pcm = glides({{4, 4}, {4, -5}});
  const Request req{"chapter", "妈(ma1) 骂(ma4) 马(ma3)"};
  const auto j = to_result_record(evaluate(pcm, req), req);
  ASSERT_EQ(j["details"].size(), 3u);
  for (const auto& d : j["details"]) {
    EXPECT_EQ(d["target_pitch"].size(), std::size_t(kPitchPoints));
    EXPECT_TRUE(d["target_tone"].is_number());
  }
  EXPECT_EQ(j["details"][0]["pitch"].size(), std::size_t(kPitchPoints));
  EXPECT_TRUE(j["details"][2]["confidence_level"].is_null());
  EXPECT_TRUE(j["details"][2]["pitch"].empty());
}

}  // namespace
}  // namespace kelvox::eval
