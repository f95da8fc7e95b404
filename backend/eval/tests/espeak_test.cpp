// End to end through a real speech synthesiser: espeak-ng reads pinyin with
// tone digits; the evaluator must find and judge the syllables.
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvox/eval/evaluator.hpp"

namespace kelvox::eval {
namespace {

TEST(Espeak, SyllablesReadWithPausesAreJudged) {
#ifndef KELVOX_ESPEAK_NG
  GTEST_SKIP() << "espeak-ng not installed";
#else
  const auto dir = std::filesystem::temp_directory_path() / ("kelvox-eval-espeak-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto wav = dir / "answer.wav";
  const std::string cmd = std::string(KELVOX_ESPEAK_NG) + " -v cmn-latn-pinyin -g 40 -w '" + wav.string() +
                          "' 'ma1. ma4. ba2. ma1. da4.' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const auto audio = load_wav(wav);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(audio.source_rate, 22050);
  const auto o = evaluate(audio.samples, Request{"chapter", "妈(ma1) 骂(ma4) 拔(ba2) 妈(ma1) 大(da4)"});
  ASSERT_TRUE(o.assessable) << o.problem;
  EXPECT_EQ(o.syllables_found, 5);
  for (const auto& c : o.chars) {
    ASSERT_TRUE(c.detected_tone) << c.ch;
    EXPECT_EQ(*c.detected_tone, c.expected_tone) << c.ch;
  }
#endif
}

// The judge takes the learner's pitch range from the evaluation instead of
// measuring the recording a second time: both must agree exactly.
TEST(Espeak, AnswersCarryTheSpeakersOwnPitchRange) {
#ifndef KELVOX_ESPEAK_NG
  GTEST_SKIP() << "espeak-ng not installed";
#else
  const auto dir = std::filesystem::temp_directory_path() / ("kelvox-eval-espeak-range-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto wav = dir / "answer.wav";
  const std::string cmd = std::string(KELVOX_ESPEAK_NG) + " -v cmn-latn-pinyin -s 90 -w '" + wav.string() +
                          "' 'ba1. bu4. ma3. ta1. ni3 hao3. zai4 jian4.' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const auto audio = load_wav(wav);
  std::filesystem::remove_all(dir);
  const auto measured = profile_speaker(audio.samples);
  ASSERT_GT(measured.median_f0_hz, 0);
  ASSERT_GE(measured.syllables, 4);
  for (const Request& request :
       {Request{"chapter", "八(ba1)不(bu4)马(ma3)他(ta1) 你(ni3)好(hao3) 再(zai4)见(jian4)"}, Request{"freedom", ""}}) {
    const auto o = evaluate(audio.samples, request);
    ASSERT_TRUE(o.assessable) << o.problem;
    EXPECT_EQ(o.speaker, measured) << request.mode;
  }
  // Silence is not assessable and has no range.
  const std::vector<std::int16_t> quiet(16000 * 2, 0);
  EXPECT_EQ(evaluate(quiet, Request{"freedom", ""}).speaker, SpeakerProfile{});
#endif
}

}  // namespace
}  // namespace kelvox::eval
