// End to end through a real speech synthesiser: espeak-ng reads pinyin with
// tone digits; the evaluator must find and judge the syllables.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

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

}  // namespace
}  // namespace kelvox::eval
