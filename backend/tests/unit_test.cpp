// Unit tests of the backend's pieces: deductions and grades, the upload-token
// check, reference texts, forms, paths, origins, versions, storage migrations.
#include <gtest/gtest.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>

#include <json_depth.hpp>

#include "api/content.hpp"
#include "http/frontend.hpp"
#include "http/multipart_stream.hpp"
#include "http/rate_guard.hpp"
#include "http/server.hpp"
#include "judge/judge_eval.hpp"
#include "judge/judging.hpp"
#include "judge/pinyin_ref.hpp"
#include "judge/scoring.hpp"
#include "judge/spoken_pinyin.hpp"
#include "objects/updates.hpp"
#include "store/migrations.hpp"
#include "store/seed_loader.hpp"
#include "store/sqlite_database.hpp"

namespace kelvox::backend {
namespace {

// The all-zero and commented cases show where each scorer starts: score_single at 10, score_words
// at 20, score_passage at 30 and score_topic at 40, with deductions taken from there and the
// result never below zero.
TEST(Scoring, PublishedDeductions) {
  EXPECT_DOUBLE_EQ(score_single({0, 0, 0}), 10.0);
  EXPECT_DOUBLE_EQ(score_single({2, 3, 0}), 9.7);    // 10 − 0.2 − 0.15 = 9.65
  EXPECT_DOUBLE_EQ(score_single({0, 0, 100}), 0.0);  // nothing read
  EXPECT_DOUBLE_EQ(score_single({200, 0, 0}), 0.0);  // never below zero
  EXPECT_DOUBLE_EQ(score_words({1, 2, 1}), 19.4);    // 20 − 0.4 − 0.2
  EXPECT_DOUBLE_EQ(score_passage({3, 2, 0}, 90, 200), 29.6);
  EXPECT_DOUBLE_EQ(score_passage({0, 0, 0}, 60, 250), 28.0);  // fluency −1, overtime −1
  // Here score_topic's first argument acts as seconds spoken: 180 costs no time, 150 is 30 s short
  // (−2), 100 is 80 s short (−4), and 30 scores nothing at all.
  EXPECT_DOUBLE_EQ(score_topic(180, 90, 0), 38.0);            // unmeasured pronunciation −2
  EXPECT_DOUBLE_EQ(score_topic(150, 80, 0), 35.0);            // 30 s short −2, fluency −1
  EXPECT_DOUBLE_EQ(score_topic(100, 90, 0), 34.0);            // 80 s short −4, unmeasured −2
  EXPECT_DOUBLE_EQ(score_topic(30, 100, 100), 0.0);           // at most 30 s scores nothing
}

// Each band is tested at its lower edge and 0.1 below it (97/96.9, 92/91.9, 87/86.9, 80/79.9,
// 70/69.9, 60/59.9), so a wrong comparison at any boundary fails a case.
TEST(Scoring, GradeBands) {
  const std::vector<std::pair<double, std::string>> cases = {
      {100, "一级甲等"},  {97, "一级甲等"},   {96.9, "一级乙等"}, {92, "一级乙等"},   {91.9, "二级甲等"},
      {87, "二级甲等"},   {86.9, "二级乙等"}, {80, "二级乙等"},   {79.9, "三级甲等"}, {70, "三级甲等"},
      {69.9, "三级乙等"}, {60, "三级乙等"},   {59.9, "不入级"},   {0, "不入级"}};
  // Streaming the total into the failure message names the case that failed.
  for (const auto& [total, grade] : cases) EXPECT_EQ(grade_for(total), grade) << total;
}

// Encodes bytes with libsodium's URL-safe base64 variant, the alphabet the upload-token format
// uses.
std::string b64url(const std::string& s) {
  std::string out(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_URLSAFE), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_URLSAFE);
  // sodium_base64_ENCODED_LEN counts the terminating NUL, so the buffer is one byte longer than
  // the text; strlen trims it to the characters written.
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Builds a token as access key, sign and encoded policy joined by colons. The sign is HMAC-SHA1
// under the secret key over the base64url policy text, not over the raw JSON.
std::string token(const std::string& ak, const std::string& sk, const std::string& policy) {
  const std::string enc = b64url(policy);
  // SHA-1 gives a 20-byte digest, so this buffer holds the whole MAC.
  unsigned char mac[20];
  unsigned int len = 0;
  HMAC(EVP_sha1(), sk.data(), static_cast<int>(sk.size()), reinterpret_cast<const unsigned char*>(enc.data()),
       enc.size(), mac, &len);
  return ak + ":" + b64url(std::string(reinterpret_cast<char*>(mac), len)) + ":" + enc;
}

TEST(UploadToken, PublishedFormat) {
  const std::string ak = "ak-0123456789", sk = "sk-secret";
  // With this clock, deadline 1800003600 is an hour ahead and 1799999999 is one second past, which
  // separates ok from expired.
  const std::int64_t now = 1'800'000'000;
  const std::string policy = R"({"deadline":1800003600,"scope":"lorvex"})";
  struct Case {
    const char* name;
    std::string token;
    TokenCheck expected;
  };
  const std::vector<Case> cases = {
      {"valid", token(ak, sk, policy), TokenCheck::ok},
      {"wrong secret", token(ak, "sk-other", policy), TokenCheck::bad_sign},
      {"unknown access key", token("ak-someone", sk, policy), TokenCheck::unknown_key},
      {"expired", token(ak, sk, R"({"deadline":1799999999,"scope":"lorvex"})"), TokenCheck::expired},
      {"scope of another bucket", token(ak, sk, R"({"deadline":1800003600,"scope":"other"})"), TokenCheck::wrong_scope},
      {"scope with a key", token(ak, sk, R"({"deadline":1800003600,"scope":"lorvex:a.wav"})"), TokenCheck::wrong_scope},
      {"policy not JSON", token(ak, sk, "nope"), TokenCheck::malformed},
      {"deadline as text", token(ak, sk, R"({"deadline":"1800003600","scope":"lorvex"})"), TokenCheck::malformed},
      {"two parts", "ak:sign", TokenCheck::malformed},
      {"empty", "", TokenCheck::malformed},
  };
  // check_upload_token gets the expected access key, secret, bucket scope and current time; each
  // case varies one of these against the token.
  for (const auto& c : cases) EXPECT_EQ(check_upload_token(c.token, ak, sk, "lorvex", now), c.expected) << c.name;
  // The sign covers the encoded policy: a policy swapped under a valid sign is refused.
  std::string t = token(ak, sk, policy);
  // Keeps the access key and sign up to and including the last colon, then swaps in a policy with
  // a later deadline, so only the sign check can catch it.
  const std::string forged = t.substr(0, t.rfind(':') + 1) + b64url(R"({"deadline":1900000000,"scope":"lorvex"})");
  EXPECT_EQ(check_upload_token(forged, ak, sk, "lorvex", now), TokenCheck::bad_sign);
}

TEST(ReferenceText, AnnotationRules) {
  using J = Json;
  J syllables = J::array(
      {{{"text", "八"}, {"pinyin", "bā"}}, {{"text", "不"}, {"pinyin", "bù"}}, {{"text", "，"}, {"pinyin", ""}}});
  // Each syllable becomes "text(pinyinN) " with a trailing space. Tone marks turn into digits (bā
  // → ba1), and punctuation with empty pinyin yields nothing.
  EXPECT_EQ(annotate_syllables(syllables), "八(ba1) 不(bu4) ");
  J words = J::array({J::array({{{"text", "桌"}, {"pinyin", "zhuō"}}, {{"text", "子"}, {"pinyin", "zi"}}}),
                      J::array({{{"text", "一"}, {"pinyin", "yī"}},
                                {{"text", "点"}, {"pinyin", "diǎn"}},
                                {{"text", "儿"}, {"pinyin", "ér"}}}),
                      J::array({{{"text", "女"}, {"pinyin", "nǚ"}}, {{"text", "儿"}, {"pinyin", "ér"}}})});
  // Characters of a word are joined and words end in a space. Unmarked zi reads zi0 and ü is
  // written v (nǚ → nv3). 儿 after 一点 becomes er:1, joined to the syllable before, while in 女儿 it
  // keeps its own er2.
  EXPECT_EQ(annotate_words(words), "桌(zhuo1)子(zi0) 一(yi1)点(dian3)儿(er:1) 女(nv3)儿(er2) ");
  // spoken_pinyin turns each space-separated group into one unit, separates units with ", " and
  // ends with a period.
  EXPECT_EQ(spoken_pinyin(annotate_syllables(syllables)), "ba1, bu4.");
  EXPECT_EQ(split_tone("lǜ").letters, "lv");
  EXPECT_EQ(split_tone("lǜ").tone, 4);
  // An empty array gives an empty string, not a lone space.
  EXPECT_EQ(annotate_syllables(J::array()), "");
}

TEST(ReferenceText, SharedTableRules) {
  using J = Json;
  const auto word = [](std::initializer_list<std::pair<const char*, const char*>> chars) {
    J w = J::array();
    for (const auto& [text, pinyin] : chars) w.push_back({{"text", text}, {"pinyin", pinyin}});
    return w;
  };
  // Neutral-tone words of the table, also when the syllable carries a mark.
  EXPECT_EQ(annotate_words(J::array({word({{"朋", "péng"}, {"友", "yǒu"}})})), "朋(peng2)友(you0) ");
  EXPECT_EQ(annotate_words(J::array({word({{"同", "tóng"}, {"学", "xué"}, {"们", "men"}})})),
            "同(tong2)学(xue0)们(men0) ");
  // Marks that were missing: ǹ and ê.
  EXPECT_EQ(tone_numbered("ǹg"), "(ng4)");
  EXPECT_EQ(tone_numbered("ê"), "(e)");
  EXPECT_EQ(split_tone("ǹg").tone, 4);
  // No mark: no digit (read as neutral); empty: nothing.
  EXPECT_EQ(tone_numbered("ma"), "(ma)");
  EXPECT_EQ(tone_numbered(""), "");
  // neutral_tone strips the mark and appends 0. The next cases show it also trims and lower-cases
  // (" Men " → men0), and it returns empty for input with digits or for ê.
  EXPECT_EQ(neutral_tone("zǐ"), "zi0");
  EXPECT_EQ(neutral_tone(" Men "), "men0");
  EXPECT_EQ(neutral_tone("zi12"), "");
  EXPECT_EQ(neutral_tone("ê"), "");
}

TEST(ReferenceText, PausesEndWordsAndRepeatedYiIsNeutral) {
  using J = Json;
  const auto chars = [](std::initializer_list<std::pair<const char*, const char*>> list) {
    J w = J::array();
    for (const auto& [text, pinyin] : list) w.push_back({{"text", text}, {"pinyin", pinyin}});
    return w;
  };
  // Punctuation inside one character list ends a word, so 一体。跑步 gives two words, and the 。 leaves
  // no text.
  EXPECT_EQ(annotate_words(J::array({chars({{"一", "yī"}, {"体", "tǐ"}, {"。", ""}, {"跑", "pǎo"}, {"步", "bù"}})})),
            "一(yi1)体(ti3) 跑(pao3)步(bu4) ");
  // 一 between two identical syllables is read neutral (yi0).
  EXPECT_EQ(annotate_words(J::array({chars({{"走", "zǒu"}, {"一", "yī"}, {"走", "zǒu"}})})),
            "走(zou3)一(yi0)走(zou3) ");
  // annotate_passage adds no trailing space. Here 一 between 天 and 天 keeps yi1, because the doubled
  // unit is 一天 rather than a single syllable.
  EXPECT_EQ(
      annotate_passage(chars({{"一", "yī"}, {"天", "tiān"}, {"一", "yī"}, {"天", "tiān"}, {"，", ""}, {"好", "hǎo"}})),
      "一(yi1)天(tian1)一(yi1)天(tian1) 好(hao3)");
}

// The standard pronunciation says the reference text as it is spoken: the
// material's own pinyin, neutral syllables, tones after sandhi.
TEST(ModelAudio, SpokenPinyinOfReferenceTexts) {
  // The cases cover the sandhi rules. Neutral 0 is spoken 5, and third before third becomes 2 (了解,
  // 你好). 一 becomes 2 before tone 4 and 4 before other tones; 不 becomes 2 before tone 4. 儿(er:1)
  // merges into huar1, and a unit without a digit such as 吗(ma) reads 5.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"银(yin2)行(hang2)", "yin2 hang2."},
      {"音(yin1)乐(yue4)", "yin1 yue4."},
      {"便(pian2)宜(yi0)", "pian2 yi5."},
      {"了(liao3)解(jie3)", "liao2 jie3."},
      {"你(ni3)好(hao3)", "ni2 hao3."},
      {"一(yi1)体(ti3) 跑(pao3)步(bu4)", "yi4 ti3, pao3 bu4."},
      {"走(zou3)一(yi0)走(zou3)", "zou3 yi5 zou3."},
      {"一(yi1)定(ding4)", "yi2 ding4."},
      {"不(bu4)是(shi4)", "bu2 shi4."},
      {"花(hua1)儿(er:1)", "huar1."},
      {"八(ba1) 不(bu4) ", "ba1, bu4."},
      {"吗(ma)", "ma5."},
      {"(", ""},
      {"", ""},
  };
  for (const auto& [ref, spoken] : cases) EXPECT_EQ(spoken_pinyin(ref), spoken) << ref;
}

// A synthesizer that remembers every text passed to key_for and returns a fixed 32-character key.
// file_for never yields a file, so the tests see only the requested texts.
class RecordingSynth final : public SpeechSynth {
 public:
  std::vector<std::string> requests;
  std::string key_for(std::string_view text) override {
    requests.emplace_back(text);
    return std::string(32, 'a');
  }
  std::optional<std::filesystem::path> file_for(std::string_view) override { return std::nullopt; }
};

// The syllables of a reference text in numbered pinyin, as an oracle: the
// digits of its units (0 written 5), 儿(er:1) joined to the syllable before,
// third before third in a word read second, 一 and 不 as they are read.
std::vector<std::vector<std::pair<std::string, int>>> ref_words(const std::string& ref) {
  // Starts with one empty word so the first syllable has somewhere to go.
  std::vector<std::vector<std::pair<std::string, int>>> words(1);
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < ref.size();) {
    if (ref[i] == ' ') {
      // Only a non-empty word is closed by a space, so leading or repeated spaces never create
      // empty words.
      if (!words.back().empty()) words.emplace_back();
      ++i;
      continue;
    }
    // Each unit is read as text, then "(", its pinyin body, then ")". i then jumps past the ")".
    const auto open = ref.find('(', i), close = ref.find(')', i);
    const std::string ch = ref.substr(i, open - i), body = ref.substr(open + 1, close - open - 1);
    // 儿 read er:1 appends "r" to the previous syllable and keeps that syllable's tone:
    // 花(hua1)儿(er:1) → ("huar", 1).
    if (body == "er:1") words.back().back().first += "r";
    else {
      // A body without a trailing digit has tone 0. The bool digit (0 or 1) also decides how many
      // characters to cut from the end.
      const bool digit = std::isdigit(static_cast<unsigned char>(body.back()));
      // 一 and 不 get the markers "!" and "?" so expected_spoken can apply their own sandhi; the
      // markers are removed before output.
      words.back().emplace_back((ch == "一"   ? "!"
                                 : ch == "不" ? "?"
                                              : "") +
                                    body.substr(0, body.size() - digit),
                                digit ? body.back() - '0' : 0);
    }
    i = close + 1;
  }
  // A trailing space leaves an empty last word, which is dropped here.
  if (words.back().empty()) words.pop_back();
  return words;
}

std::string expected_spoken(const std::string& ref) {
  std::string out;
  for (const auto& word : ref_words(ref)) {
    if (!out.empty()) out += ", ";
    for (std::size_t k = 0; k < word.size(); ++k) {
      auto [letters, tone] = word[k];
      // next is −1 at the end of a word, so sandhi never crosses a word boundary; a neutral next
      // syllable gives 0.
      const int next = k + 1 < word.size() ? word[k + 1].second : -1;
      // 一 in tone 1 before a toned syllable reads 2 before tone 4 and 4 otherwise: 一(yi1)定(ding4)
      // → yi2, 一(yi1)体(ti3) → yi4. 不 in tone 4 before tone 4 reads 2, and any 3 before 3 reads 2.
      // Only the following syllable's written tone is consulted.
      if (letters[0] == '!' && tone == 1 && next > 0) tone = next == 4 ? 2 : 4;
      else if (letters[0] == '?' && tone == 4 && next == 4) tone = 2;
      else if (tone == 3 && next == 3) tone = 2;
      if (letters[0] == '!' || letters[0] == '?') letters.erase(0, 1);
      // Neutral tone is written 5, and syllables in a word are separated by single spaces.
      out += (k ? " " : "") + letters + std::to_string(tone == 0 ? 5 : tone);
    }
  }
  // An empty reference stays empty rather than becoming ".", matching spoken_pinyin("").
  return out.empty() ? out : out + ".";
}

TEST(ModelAudio, SeededWordsAndPassagesSayTheirReferenceText) {
  // The process id in the folder name keeps concurrent test runs from sharing a database.
  const auto dir = std::filesystem::temp_directory_path() / ("kelvox-unit-audio-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    SqliteDatabase db(dir / "t.db");
    RecordingSynth synth;
    App app{Config{}, db};
    // With the recorder installed, every standard-audio request leaves its spoken text in
    // synth.requests.
    app.synth = &synth;
    std::ifstream in(std::filesystem::path(KELVOX_SEED_DIR) / "seed.json");
    const Json seed = Json::parse(in);
    // dict maps a character to a single reading. It supplies the "one reading per character"
    // version that each word is compared against.
    const Json& dict = seed.at("dict");
    // Only arrays of 2 to 4 entries whose texts are Han and whose pinyin is non-empty count as
    // words, so single characters and punctuation fall through.
    const auto is_word = [](const Json& v) {
      if (!v.is_array() || v.size() < 2 || v.size() > 4) return false;
      for (const auto& c : v)
        if (!c.is_object() || !c.contains("pinyin") || !is_han(c.value("text", "")) || c.value("pinyin", "").empty())
          return false;
      return true;
    };
    std::map<std::string, Json> words;
    std::vector<Json> passages;
    // std::function lets the lambda call itself. The walk descends through every array and object
    // except the dict.
    std::function<void(const Json&)> walk = [&](const Json& v) {
      if (is_word(v)) {
        std::string text;
        for (const auto& c : v) text += c.value("text", "");
        // emplace keeps the first word seen for each text; later duplicates are ignored.
        words.emplace(text, v);
      } else if (v.is_object() && v.contains("paragraphs")) {
        // An object with paragraphs is taken as a passage and is not searched further for words.
        passages.push_back(v.at("paragraphs"));
      } else if (v.is_array() || v.is_object()) {
        for (const auto& item : v) walk(item);
      }
    };
    for (const auto& [key, value] : seed.items())
      if (key != "dict") walk(value);

    // A word said by one dictionary reading per character is said wrongly
    // wherever its reference text differs: polyphones and neutral syllables.
    const auto syllables = [](const std::string& ref) {
      std::vector<std::pair<std::string, int>> all;
      for (const auto& word : ref_words(ref)) all.insert(all.end(), word.begin(), word.end());
      return all;
    };
    int differing = 0;
    for (const auto& [text, word] : words) {
      Json by_dict = Json::array();
      for (const auto& c : word)
        by_dict.push_back({{"text", c["text"]}, {"pinyin", dict.value(c.value("text", ""), "")}});
      const std::string ref = annotate_words(Json::array({word}));
      // Words whose dictionary reading already matches the annotated reference are skipped; only
      // differing ones are checked.
      if (syllables(annotate_syllables(by_dict)) == syllables(ref)) continue;
      ++differing;
      EXPECT_NE(standard_audio_for(app, Words{word}), "");
      ASSERT_FALSE(synth.requests.empty());
      // The last recorded request must be the oracle's spoken form of the annotated reference, not
      // the dictionary reading.
      EXPECT_EQ(synth.requests.back(), expected_spoken(ref)) << text;
    }
    // A floor on how many words differ keeps the loop above from passing vacuously.
    EXPECT_GE(differing, 43);
    std::cout << differing << " seeded words differ from their dictionary reading\n";

    // Passages: the model audio says every 了, 地 and 得 as the text gives it.
    int particles = 0;
    ASSERT_FALSE(passages.empty());
    for (const auto& paragraphs : passages) {
      const std::string ref = passage_ref(paragraphs);
      // Clearing before each passage lets the next check demand exactly one synthesis request per
      // passage.
      synth.requests.clear();
      EXPECT_NE(standard_audio_for_ref(app, ref), "");
      ASSERT_EQ(synth.requests.size(), 1u);
      EXPECT_EQ(synth.requests[0], expected_spoken(ref));
      for (const auto& p : paragraphs)
        for (const auto& c : p) {
          const std::string t = c.value("text", "");
          // The bool adds 0 or 1, counting every 了, 地 and 得 across all passages.
          particles += t == "了" || t == "地" || t == "得";
        }
    }
    EXPECT_GE(particles, 30);
  }
  // The folder is removed only after the inner block has destroyed the database and app.
  std::filesystem::remove_all(dir);
}

TEST(Multipart, ParsesFieldsAndFiles) {
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\nabc\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a b.wav\"\r\nContent-Type: audio/wav\r\n\r\n"
      "RIFF\r\n--not-a-boundary\r\n--XyZ--\r\n";
  auto parts = parse_multipart("multipart/form-data; boundary=XyZ", body);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].name, "token");
  EXPECT_EQ((*parts)[0].data, "abc");
  EXPECT_EQ((*parts)[1].filename, "a b.wav");
  // The CRLF before the next delimiter belongs to the delimiter, so the data ends without it.
  EXPECT_EQ((*parts)[1].data, "RIFF\r\n--not-a-boundary");
  // A body that never reaches the closing delimiter yields no parts, and a non-multipart content
  // type is refused too.
  EXPECT_FALSE(parse_multipart("multipart/form-data; boundary=XyZ", "--XyZ\r\nno end"));
  EXPECT_FALSE(parse_multipart("application/json", body));
}

TEST(JsonDepth, RefusesDeepNestingBeforeParsing) {
  struct Case {
    std::string text;
    JsonParse outcome;
  };
  const std::vector<Case> cases = {
      {std::string(64, '[') + std::string(64, ']'), JsonParse::ok},
      {std::string(65, '[') + std::string(65, ']'), JsonParse::too_deep},
      {std::string(500000, '['), JsonParse::too_deep},  // unclosed, still refused by depth
      {R"({"a":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})",
       JsonParse::ok},  // in a string
      {R"({"a":"\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})", JsonParse::ok},
      {R"({"a":)", JsonParse::malformed},
  };
  // Only the first 40 characters go into the message, so the huge input does not flood the output.
  for (const auto& c : cases) EXPECT_EQ(parse_bounded_json(c.text).outcome, c.outcome) << c.text.substr(0, 40);
}

// Collects what the streaming reader hands over.
struct CollectingSink : MultipartSink {
  std::vector<std::pair<std::string, std::string>> parts;
  bool part_begin(const PartHead& head) override {
    parts.emplace_back(head.name, "");
    return true;
  }
  bool part_data(std::string_view bytes) override {
    parts.back().second.append(bytes);
    return true;
  }
  bool part_end() override { return true; }
};

TEST(Multipart, StreamingMatchesWholeBodyParsingForAnySplit) {
  // A preamble and an epilogue surround the delimiters and must be ignored. "--Xy!not" begins like
  // the boundary and must be kept as data once the match fails.
  const std::string body =
      "preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\nabc\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\n\r\n"
      "RIFF\r\n--Xy!not\r\n--not-a-boundary\r\n\r\n--XyZ--\r\nepilogue";
  // Small pieces split the delimiter and headers at every offset. 4096 is larger than the body, so
  // the whole body arrives in one feed.
  for (std::size_t piece : {1u, 2u, 3u, 7u, 64u, 4096u}) {
    MultipartStream stream("XyZ");
    CollectingSink sink;
    // substr clamps at the end, so the last piece may be shorter than piece.
    for (std::size_t at = 0; at < body.size(); at += piece)
      ASSERT_NE(stream.feed(std::string_view(body).substr(at, piece), sink), MultipartStream::Result::malformed)
          << piece;
    EXPECT_EQ(stream.finish(), MultipartStream::Result::done) << piece;
    ASSERT_EQ(sink.parts.size(), 2u) << piece;
    EXPECT_EQ(sink.parts[0], (std::pair<std::string, std::string>{"token", "abc"}));
    // The body has a blank line before the closing delimiter. Only the final CRLF belongs to the
    // delimiter, so one CRLF stays in the data.
    EXPECT_EQ(sink.parts[1].second, "RIFF\r\n--Xy!not\r\n--not-a-boundary\r\n") << piece;
  }
  MultipartStream cut("XyZ");
  CollectingSink sink;
  cut.feed("--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end", sink);
  // finish reports malformed when a part was opened but never closed.
  EXPECT_EQ(cut.finish(), MultipartStream::Result::malformed);
}

TEST(Paths, StayInsideTheirFolder) {
  for (const char* ok : {"a.wav", "oravia/2026-01-01/x.wav", "a b/c.png"}) EXPECT_TRUE(safe_relative_path(ok)) << ok;
  // Rejected are empty paths, absolute paths, "." and ".." segments, empty segments from a doubled
  // or trailing slash, and backslashes.
  for (const char* bad : {"", "/abs", "../x", "a/../b", "a//b", "a/./b", "a\\b", "a/", "..", "a/.."})
    EXPECT_FALSE(safe_relative_path(bad)) << bad;
  // The length argument keeps the embedded NUL that a plain string literal would cut off.
  EXPECT_FALSE(safe_relative_path(std::string("a\0b", 3)));
}

TEST(Cors, LoopbackAndOwnSchemeOnly) {
  // Accepted are loopback hosts with or without a port, bracketed IPv6 loopback, and the app's own
  // scheme on localhost.
  for (const char* ok : {"http://127.0.0.1:1420", "http://localhost:1420", "http://localhost", "http://[::1]:5173",
                         "kelvox://localhost"})
    EXPECT_TRUE(allowed_origin(ok)) << ok;
  for (const char* bad : {"https://example.com", "http://127.0.0.1.nip.io", "http://localhost:1420.evil.com",
                          "http://localhost:abc", "null", "file://", "kelvox://a/b"})
    EXPECT_FALSE(allowed_origin(bad)) << bad;
}

TEST(Versions, NumericComparison) {
  // Fields compare as numbers, not text: 7 < 10. A missing field counts as 0, so 2.7 equals 2.7.0.
  EXPECT_LT(compare_versions("2.7.1", "2.10.0"), 0);
  EXPECT_EQ(compare_versions("2.7", "2.7.0"), 0);
  EXPECT_GT(compare_versions("3.0.0", "2.99.99"), 0);
}

TEST(Storage, MigrationsAreIdempotentAndSeedFillsOnce) {
  const auto dir = std::filesystem::temp_directory_path() / ("kelvox-unit-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    SqliteDatabase db(dir / "t.db");
    // migrate returns the schema version it reaches; a second run must reach the same version
    // without failing.
    EXPECT_EQ(migrate(db), latest_schema_version());
    EXPECT_EQ(migrate(db), latest_schema_version());
    // seed_if_empty reports true only when it filled the database, so the second call returns
    // false.
    EXPECT_TRUE(seed_if_empty(db, std::filesystem::path(KELVOX_SEED_DIR) / "seed.json"));
    EXPECT_FALSE(seed_if_empty(db, std::filesystem::path(KELVOX_SEED_DIR) / "seed.json"));
    auto exam = db.query("SELECT body FROM papers WHERE kind = 'exam'");
    ASSERT_GE(exam.size(), 3u);
    for (const auto& row : exam) {
      const Json body = Json::parse(row["body"].get<std::string>());
      // Every seeded exam paper needs 100 single syllables, 50 multi-syllable items and 2 topics,
      // each single syllable with a reading.
      EXPECT_EQ(body["monosyllable"].size(), 100u);
      EXPECT_EQ(body["polysyllabic"].size(), 50u);
      EXPECT_EQ(body["topics"].size(), 2u);
      for (const auto& c : body["monosyllable"]) EXPECT_FALSE(c["pinyin"].get<std::string>().empty()) << c.dump();
    }
    // Parameters are values, never SQL.
    db.exec("INSERT INTO dict(ch, pinyin) VALUES (?, ?)", {"'); DROP TABLE dict;--", "x"});
    EXPECT_EQ(db.query_one("SELECT pinyin FROM dict WHERE ch = ?", {"'); DROP TABLE dict;--"})["pinyin"], "x");
    // A failed transaction leaves nothing behind.
    EXPECT_THROW(db.transaction([&] {
      db.exec("INSERT INTO centers(name, code) VALUES ('rolled back', 'RB0001')");
      throw std::runtime_error("abort");
    }),
                 std::runtime_error);
    EXPECT_TRUE(db.query_one("SELECT id FROM centers WHERE code = 'RB0001'").is_null());
  }
  std::filesystem::remove_all(dir);
}

TEST(RateGuard, CountsInWindowsAndBacksOff) {
  const auto dir = std::filesystem::temp_directory_path() / ("kelvox-rate-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    SqliteDatabase db(dir / "t.db");
    migrate(db);
    // The 100-second window puts 1000, 1050 and 1099 in one window and 1100 in the next.
    const RateCounter c{"test", 100};
    EXPECT_EQ(count_hit(db, c, "a", 1000), 1);
    EXPECT_EQ(count_hit(db, c, "a", 1050), 2);
    // Counts are kept per key, so "b" starts at 1 independently of "a".
    EXPECT_EQ(count_hit(db, c, "b", 1050), 1);
    EXPECT_EQ(hits_in_window(db, c, "a", 1099), 2);
    EXPECT_EQ(hits_in_window(db, c, "a", 1100), 0);  // next window
    EXPECT_EQ(count_hit(db, c, "a", 1100), 1);
    // After one hit at 1100, two forgives would go to −1; the count stops at 0.
    forgive_hit(db, c, "a");
    forgive_hit(db, c, "a");
    EXPECT_EQ(hits_in_window(db, c, "a", 1100), 0);  // never below zero
    block_until(db, c, "b", 2000);
    EXPECT_EQ(blocked_until(db, c, "b"), 2000);
    clear_counter(db, c, "b");
    // clear_counter also lifts the block, and blocked_until reads 0 when none is set.
    EXPECT_EQ(blocked_until(db, c, "b"), 0);
  }
  std::filesystem::remove_all(dir);
}

// Limits count IPv4 clients by address and IPv6 clients by their /64.
TEST(ClientAddress, KeysAndForwardedClients) {
  // An IPv4-mapped IPv6 address keys as plain IPv4, and any IPv6 address keys as its compressed
  // /64 prefix, so 2001:db8:1:2::1 and 2001:db8:1:2:aaaa:… share a key.
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
  };
  for (const auto& [address, key] : keys) EXPECT_EQ(client_key(address), key) << address;

  const std::vector<AddressBlock> proxies = {AddressBlock::parse("10.0.0.0/8"), AddressBlock::parse("fd00::/8")};
  struct Case {
    const char* peer;
    const char* forwarded;
    const char* client;
  };
  // The forwarded header is read only when the peer lies in a proxy block. It is read from the
  // right, skipping trusted proxies, and the first untrusted address is taken as the client. An
  // empty or unparsable header falls back to the peer, and the result is returned in client_key
  // form.
  const std::vector<Case> cases = {
      {"192.0.2.1", "198.51.100.9", "192.0.2.1"},              // not a proxy: the header is ignored
      {"10.1.2.3", "198.51.100.9", "198.51.100.9"},            // a trusted proxy names the client
      {"10.1.2.3", "6.6.6.6, 198.51.100.9", "198.51.100.9"},   // the client's own claim is not believed
      {"10.1.2.3", "198.51.100.9, 10.9.9.9", "198.51.100.9"},  // a chain of trusted proxies
      {"10.1.2.3", "", "10.1.2.3"},
      {"10.1.2.3", "nonsense", "10.1.2.3"},
      {"fd00::5", "2001:db8:7:7::1", "2001:db8:7:7::/64"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(client_of(c.peer, c.forwarded, proxies), c.client) << c.peer << " " << c.forwarded;

  // A block written without a prefix length holds that single address only.
  EXPECT_TRUE(AddressBlock::parse("127.0.0.1").contains("127.0.0.1"));
  EXPECT_FALSE(AddressBlock::parse("127.0.0.1").contains("127.0.0.2"));
  EXPECT_TRUE(AddressBlock::parse("::1/128").contains("::1"));
  // Empty text, prefixes longer than the address (33, 129), non-numeric prefixes and host names
  // all throw invalid_argument.
  for (const char* bad : {"", "10.0.0.0/33", "10.0.0.0/x", "example.org", "::/129"})
    EXPECT_THROW(AddressBlock::parse(bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace kelvox::backend

namespace kelvox::backend {
namespace {

// A learner's stored pitch range reaches the evaluator as a usable range:
// ranges kept before percentiles were stored are derived from median and spread.
TEST(StoredVoice, BecomesTheEvaluatorsRange) {
  // The kept case shows field order: median, spread, low, high, syllables. A legacy row has only
  // median and spread; 200 Hz with spread 2 gives 200·2^(∓3.29/12), about 165.4 and 241.9 Hz.
  const VoiceProfile legacy{200, 2, 0, 0, 0};
  const auto from_legacy = evaluator_calibration(&legacy);
  ASSERT_TRUE(from_legacy);
  // A range derived from a legacy row still reports at least 4 syllables.
  EXPECT_GE(from_legacy->syllables, 4);
  EXPECT_NEAR(from_legacy->low_f0_hz, 200 * std::exp2(-1.645 * 2 / 12), 0.01);
  EXPECT_NEAR(from_legacy->high_f0_hz, 200 * std::exp2(1.645 * 2 / 12), 0.01);
  const VoiceProfile kept{200, 2, 150, 260, 12};
  const auto from_kept = evaluator_calibration(&kept);
  ASSERT_TRUE(from_kept);
  // Stored low and high values are used as they are, without recomputing them from median and
  // spread.
  EXPECT_EQ(from_kept->low_f0_hz, 150);
  EXPECT_EQ(from_kept->high_f0_hz, 260);
  EXPECT_EQ(from_kept->syllables, 12);
  // A null pointer or a default-constructed profile gives no calibration.
  EXPECT_FALSE(evaluator_calibration(nullptr));
  const VoiceProfile none;
  EXPECT_FALSE(evaluator_calibration(&none));
}

TEST(StoredVoice, FollowsNewMeasurements) {
  const VoiceProfile stored{200, 2, 150, 260, 12};
  const VoiceProfile measured{100, 1, 80, 130, 6};
  // The stored profile moves a third of the way toward the measurement in log2 frequency: low goes
  // from 150 toward 80 and lands at 2^((2·log2 150 + log2 80)/3), about 121.6 Hz.
  const VoiceProfile v = updated_voice(stored, measured);
  EXPECT_LT(v.low_f0_hz, 150);  // moved towards the new measurement, a third of the way (in log frequency)
  EXPECT_GT(v.low_f0_hz, 80);
  EXPECT_NEAR(v.low_f0_hz, std::exp2((2 * std::log2(150) + std::log2(80)) / 3), 0.01);
  // Syllable counts add up: 12 stored plus 6 measured gives 18.
  EXPECT_EQ(v.syllables, 18);
  // Nothing stored yet: the measurement is taken as it is; an invalid one changes nothing.
  EXPECT_EQ(updated_voice(VoiceProfile{}, measured).low_f0_hz, 80);
  EXPECT_EQ(updated_voice(stored, VoiceProfile{}).low_f0_hz, 150);
  // A legacy row (median and spread only) is replaced by a measured range.
  EXPECT_EQ(updated_voice(VoiceProfile{200, 2, 0, 0, 0}, measured).high_f0_hz, 130);
}

}  // namespace
}  // namespace kelvox::backend
