// Parser of the tone-annotated reference text: 字(pin1) units, 儿(er:1) for a
// rhotacised ending, tone 0 or no digit for the neutral tone, words separated
// by spaces, and bare characters (passage text) whose tone is not given.
#include <string>

#include "kelvox/eval/evaluator.hpp"

namespace kelvox::eval {
namespace {

// Decodes one UTF-8 code point at `pos`; returns its byte length (0 on bad UTF-8).
std::size_t utf8_length(std::string_view s, std::size_t pos, char32_t& cp) {
  const auto b = static_cast<unsigned char>(s[pos]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || pos + len > s.size()) return 0;
  cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    const auto c = static_cast<unsigned char>(s[pos + i]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  return len;
}

bool is_space(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == 0x3000; }

// Punctuation is not read aloud: ASCII punctuation, CJK symbols and
// punctuation, full-width forms' punctuation, general punctuation.
bool is_punctuation(char32_t c) {
  if (c < 0x80)
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
  if (c >= 0x2000 && c <= 0x206F) return true;
  if (c >= 0x3000 && c <= 0x303F) return true;
  if (c >= 0xFF01 && c <= 0xFF0F) return true;
  if (c >= 0xFF1A && c <= 0xFF20) return true;
  if (c >= 0xFF3B && c <= 0xFF40) return true;
  if (c >= 0xFF5B && c <= 0xFF65) return true;
  return c == 0x00B7 || c == 0xFE30 || (c >= 0xFE50 && c <= 0xFE6B);
}

bool is_open_bracket(char32_t c) { return c == U'(' || c == 0xFF08; }
bool is_close_bracket(char32_t c) { return c == U')' || c == 0xFF09; }

[[noreturn]] void fail(std::size_t offset, const std::string& what) {
  throw EvalError("reference text, byte " + std::to_string(offset) + ": " + what);
}

// Reads "pin1", "zi0", "ma", "er:1" into the unit.
void read_annotation(std::string_view body, std::size_t offset, RefUnit& unit) {
  if (body.empty()) fail(offset, "empty pinyin in brackets");
  std::string letters;
  std::size_t i = 0;
  for (; i < body.size(); ++i) {
    const char c = body[i];
    if (c >= 'A' && c <= 'Z') letters += char(c - 'A' + 'a');
    else if (c >= 'a' && c <= 'z') letters += c;
    else break;
  }
  if (letters.empty()) fail(offset, "pinyin must start with a letter: \"" + std::string(body) + "\"");
  std::string_view rest = body.substr(i);
  if (rest.empty()) {
    unit.tone = 0;  // a syllable written without a digit is read in the neutral tone
  } else if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '4') {
    unit.tone = rest[0] - '0';
  } else if (letters == "er" && rest == ":1") {
    unit.erhua = true;
    unit.tone = 0;
  } else {
    fail(offset, "unexpected \"" + std::string(rest) + "\" after the pinyin (a tone digit 0-4, or er:1)");
  }
  unit.pinyin = letters;
}

}  // namespace

std::vector<RefUnit> parse_ref_text(std::string_view text) {
  std::vector<RefUnit> units;
  int word = 0;
  bool in_word = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    const std::size_t len = utf8_length(text, pos, cp);
    if (len == 0) fail(pos, "invalid UTF-8");
    if (is_space(cp)) {
      if (in_word) ++word;
      in_word = false;
      pos += len;
      continue;
    }
    if (is_open_bracket(cp)) {
      if (units.empty() || !in_word) fail(pos, "pinyin in brackets without a character before it");
      if (!units.back().pinyin.empty() || units.back().tone != -1) fail(pos, "second pinyin for one character");
      std::size_t close = pos + len;
      char32_t inner = 0;
      std::size_t inner_len = 0;
      while (close < text.size()) {
        inner_len = utf8_length(text, close, inner);
        if (inner_len == 0) fail(close, "invalid UTF-8");
        if (is_close_bracket(inner) || is_open_bracket(inner) || is_space(inner)) break;
        close += inner_len;
      }
      if (close >= text.size() || !is_close_bracket(inner)) fail(pos, "unclosed bracket");
      read_annotation(text.substr(pos + len, close - pos - len), pos, units.back());
      pos = close + inner_len;
      continue;
    }
    if (is_close_bracket(cp)) fail(pos, "closing bracket without an opening one");
    if (is_punctuation(cp)) {
      pos += len;  // not read aloud; does not split words in a passage either
      continue;
    }
    RefUnit unit;
    unit.ch = std::string(text.substr(pos, len));
    unit.word = word;
    units.push_back(std::move(unit));
    in_word = true;
    pos += len;
  }
  // A rhotacised ending needs a syllable to join.
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (units[i].erhua && (i == 0 || units[i - 1].erhua)) fail(0, "er:1 without a syllable before it");
  }
  return units;
}

}  // namespace kelvox::eval
