/*
 * Checks parse_ref_text, which turns reference text into per-character units, against a table of
 * accepted forms and a list of malformed ones. Accepted cases compare each unit's character,
 * pinyin, tone, erhua flag and word index. Rejected cases must throw EvalError with a message that
 * names the reference text, and one case also checks that the message gives the byte offset of the
 * fault.
 */
#include <gtest/gtest.h>

#include "kelvox/eval/evaluator.hpp"

namespace kelvox::eval {
namespace {

// The expected reading of one character: tone is 0 for neutral and -1 when no pinyin is given, and
// word counts space-separated groups from 0.
struct Unit {
  std::string ch, pinyin;
  int tone;
  bool erhua;
  int word;
};

struct ParseCase {
  const char* text;
  std::vector<Unit> units;
};

// Test names then show the input text rather than the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class RefTextParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RefTextParsing, YieldsUnits) {
  const auto& c = GetParam();
  const auto units = parse_ref_text(c.text);
  ASSERT_EQ(units.size(), c.units.size()) << c.text;
  for (std::size_t i = 0; i < units.size(); ++i) {
    EXPECT_EQ(units[i].ch, c.units[i].ch) << c.text << " #" << i;
    EXPECT_EQ(units[i].pinyin, c.units[i].pinyin) << c.text << " #" << i;
    EXPECT_EQ(units[i].tone, c.units[i].tone) << c.text << " #" << i;
    EXPECT_EQ(units[i].erhua, c.units[i].erhua) << c.text << " #" << i;
    EXPECT_EQ(units[i].word, c.units[i].word) << c.text << " #" << i;
  }
}

// Full-width parentheses and upper-case pinyin are accepted and lower-cased, and text that is
// blank or empty yields no units.
INSTANTIATE_TEST_SUITE_P(
    Forms, RefTextParsing,
    ::testing::Values(ParseCase{"八(ba1) 不(bu4) ", {{"八", "ba", 1, false, 0}, {"不", "bu", 4, false, 1}}},
                      ParseCase{"桌(zhuo1)子(zi0) ", {{"桌", "zhuo", 1, false, 0}, {"子", "zi", 0, false, 0}}},
                      ParseCase{"花(hua1)儿(er:1)", {{"花", "hua", 1, false, 0}, {"儿", "er", 0, true, 0}}},
                      ParseCase{"吗(ma)", {{"吗", "ma", 0, false, 0}}},  // no digit: neutral
                      ParseCase{"绿(lv4) 好（Hao3）", {{"绿", "lv", 4, false, 0}, {"好", "hao", 3, false, 1}}},
                      ParseCase{"同(tong2)学(xue0)们(men0) 你(ni3)",
                                {{"同", "tong", 2, false, 0},
                                 {"学", "xue", 0, false, 0},
                                 {"们", "men", 0, false, 0},
                                 {"你", "ni", 3, false, 1}}},
                      ParseCase{"你好，世界。",
                                {{"你", "", -1, false, 0},
                                 {"好", "", -1, false, 0},
                                 {"世", "", -1, false, 0},
                                 {"界", "", -1, false, 0}}},  // passage text: punctuation is not read
                      ParseCase{"  ", {}}, ParseCase{"", {}}));

class RefTextRejects : public ::testing::TestWithParam<const char*> {};

TEST_P(RefTextRejects, WithAClearError) {
  try {
    parse_ref_text(GetParam());
    FAIL() << "accepted: " << GetParam();
  } catch (const EvalError& e) {
    EXPECT_NE(std::string(e.what()).find("reference text"), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Malformed, RefTextRejects,
                         ::testing::Values("(ba1)", "八(ba1", "八()", "八(ba9)", "八(1)", "八(ba1)(ba2)", "儿(er:1)",
                                           "八 (ba1)", "八(ba1))", "八(b a1)", "\xE5\x85"));

// 八 and 不 each take three UTF-8 bytes, so 不 occupies bytes 9–11 and its bad pinyin group starts at
// byte 12.
TEST(RefTextErrors, NameTheByteOffset) {
  try {
    parse_ref_text("八(ba1) 不(bu7)");
    FAIL();
  } catch (const EvalError& e) {
    EXPECT_NE(std::string(e.what()).find("byte 12"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace kelvox::eval
