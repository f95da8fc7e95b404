// Initials, finals and the neutral tone judged on real synthetic speech:
// espeak-ng reads tone-numbered pinyin, once as the reference asks and once
// with the other member of a confusion pair.
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvox/eval/evaluator.hpp"

namespace kelvox::eval {
namespace {

#ifdef KELVOX_ESPEAK_NG
// espeak-ng's pinyin voice reading `pinyin`, as 16 kHz samples.
std::vector<std::int16_t> speak(const std::string& pinyin, const std::string& options = "") {
  const auto dir = std::filesystem::temp_directory_path() / ("kelvox-eval-contrast-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto wav = dir / "answer.wav";
  const std::string cmd = std::string(KELVOX_ESPEAK_NG) + " -v cmn-latn-pinyin " + options + " -w '" + wav.string() +
                          "' '" + pinyin + "' 2>/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  auto audio = load_wav(wav);
  std::filesystem::remove_all(dir);
  return audio.samples;
}
#endif

struct Confusion {
  const char* ref;
  const char* spoken;
  std::size_t index;  // the character read wrongly
  const char* heard;  // what it was read as
  bool initial;       // the initial (else the final)
  const char* reason;
};

TEST(Contrasts, AConfusedReadingIsMarkedWrongWithWhatWasHeard) {
#ifndef KELVOX_ESPEAK_NG
  GTEST_SKIP() << "espeak-ng not installed";
#else
  const Confusion cases[] = {
      {"支(zhi1)援(yuan2)", "zi1 yuan2.", 0, "z", true, "应读 zh，读成 z"},
      {"私(si1)人(ren2)", "shi1 ren2.", 0, "sh", true, "应读 s，读成 sh"},
      {"鱼(yu2)刺(ci4)", "yu2 chi4.", 1, "ch", true, "应读 c，读成 ch"},
  };
  for (const auto& c : cases) {
    const auto o = evaluate(speak(c.spoken), Request{"chapter", c.ref});
    ASSERT_TRUE(o.assessable) << c.ref;
    const CharResult& ch = o.chars.at(c.index);
    EXPECT_EQ(ch.level, 3) << c.ref;
    EXPECT_EQ(c.initial ? ch.heard_consonant : ch.heard_vowel, c.heard) << c.ref;
    EXPECT_NE(std::find(ch.reasons.begin(), ch.reasons.end(), c.reason), ch.reasons.end()) << c.ref;
    // The same words read as written: the part is scored and nothing is marked.
    std::string right;
    for (const auto& u : parse_ref_text(c.ref)) right += u.pinyin + std::to_string(u.tone) + " ";
    const auto ok = evaluate(speak(right + "."), Request{"chapter", c.ref});
    const CharResult& good = ok.chars.at(c.index);
    EXPECT_NE(good.level, 3) << c.ref;
    EXPECT_TRUE(good.heard_consonant.empty() && good.heard_vowel.empty()) << c.ref;
    EXPECT_TRUE(good.reasons.empty()) << c.ref;
    EXPECT_TRUE(c.initial ? good.consonant_value.has_value() : good.vowel_value.has_value()) << c.ref;
  }
#endif
}

// f/h and the nasal codas are measured, not judged: their cues marked correct
// readings wrong (飞 as hei, 忙 as man), so these parts never mark a character.
TEST(Contrasts, MeasuredOnlyContrastsNeverMarkWrong) {
#ifndef KELVOX_ESPEAK_NG
  GTEST_SKIP() << "espeak-ng not installed";
#else
  const Confusion cases[] = {
      {"舅(jiu4)父(fu4)", "jiu4 fu4.", 1, "", true, ""},
      {"帮(bang1)手(shou3)", "bang1 shou3.", 0, "", false, ""},
      {"陈(chen2)旧(jiu4)", "chen2 jiu4.", 0, "", false, ""},
      {"飞(fei1)", "fei1.", 0, "", true, ""},
      {"忙(mang2)", "mang2.", 0, "", false, ""},
  };
  for (const auto& c : cases) {
    const auto o = evaluate(speak(c.spoken), Request{"chapter", c.ref});
    ASSERT_TRUE(o.assessable) << c.ref;
    const CharResult& ch = o.chars.at(c.index);
    EXPECT_TRUE(ch.heard_consonant.empty() && ch.heard_vowel.empty()) << c.ref;
    EXPECT_TRUE(ch.reasons.empty()) << c.ref;
  }
#endif
}

TEST(Contrasts, ParticularsAreFilledForEveryJudgedCharacter) {
#ifndef KELVOX_ESPEAK_NG
  GTEST_SKIP() << "espeak-ng not installed";
#else
  const Request request{"chapter", "支(zhi1)援(yuan2)"};
  const auto o = evaluate(speak("zhi1 yuan2."), request);
  ASSERT_TRUE(o.assessable);
  EXPECT_EQ(o.chars[0].consonant, "zh");
  EXPECT_EQ(o.chars[0].vowel, "i");
  EXPECT_EQ(o.chars[1].consonant, "y");
  EXPECT_EQ(o.chars[1].vowel, "uan");
  ASSERT_TRUE(o.chars[0].consonant_value);
  EXPECT_GE(*o.chars[0].consonant_value, 50);
  EXPECT_FALSE(o.chars[1].consonant_value);  // y has no contrast to judge
  const auto record = to_result_record(o, request);
  const auto& p = record["details"][0]["particulars"];
  EXPECT_EQ(p["consonant"], "zh");
  EXPECT_TRUE(p["consonant_value"].is_number());
  EXPECT_FALSE(p.contains("heard_consonant"));
  EXPECT_EQ(record["details"][0]["reasons"], nlohmann::json::array());
#endif
}

TEST(Contrasts, NeutralToneIsItsOwnClass) {
#ifndef KELVOX_ESPEAK_NG
  GTEST_SKIP() << "espeak-ng not installed";
#else
  // 桌子 with a neutral second syllable, read with a full third tone there.
  const auto full = evaluate(speak("zhuo1 zi3."), Request{"chapter", "桌(zhuo1)子(zi0)"});
  EXPECT_EQ(full.chars[1].level, 3);
  ASSERT_FALSE(full.chars[1].reasons.empty());
  EXPECT_EQ(full.chars[1].reasons[0].rfind("应读轻声，读成", 0), 0u) << full.chars[1].reasons[0];
  const auto neutral = evaluate(speak("zhuo1 zi5."), Request{"chapter", "桌(zhuo1)子(zi0)"});
  EXPECT_EQ(neutral.chars[1].detected_tone, 0);
  EXPECT_NE(neutral.chars[1].level, 3);
#endif
}

// Two-syllable words with a third tone: the learner's range from earlier
// speech lets height be judged besides shape.
TEST(Contrasts, ShortAnswersUseTheStoredRange) {
#ifndef KELVOX_ESPEAK_NG
  GTEST_SKIP() << "espeak-ng not installed";
#else
  const SpeakerProfile range = profile_speaker(
      speak("wo3 zai4 zuo4 she4 bei4 jian3 ce4. qing3 ting1 wo3 shuo1 hua4, jin1 tian1 tian1 qi4 hen3 hao3."));
  ASSERT_GE(range.syllables, 4);
  struct Word {
    const char* ref;
    const char* spoken;
  };
  for (const Word& w : {Word{"长(zhang3)大(da4)", "zhang3 da4."}, Word{"很(hen3)好(hao3)", "hen3 hao3."},
                        Word{"海(hai3)边(bian1)", "hai3 bian1."}}) {
    const auto pcm = speak(w.spoken);
    const auto with_range = evaluate(pcm, Request{"chapter", w.ref}, &range);
    ASSERT_TRUE(with_range.assessable) << w.ref;
    for (const auto& c : with_range.chars) EXPECT_NE(c.level, 3) << w.ref << " " << c.ch;
    // Without it the answer is still judged, on shape alone.
    const auto without = evaluate(pcm, Request{"chapter", w.ref});
    ASSERT_TRUE(without.assessable) << w.ref;
    for (const auto& c : without.chars) EXPECT_TRUE(c.level) << w.ref << " " << c.ch;
  }
#endif
}

}  // namespace
}  // namespace kelvox::eval
