/*
 * Splits UTF-8 text into characters, recognises Han characters by code point, and reduces
 * tone-marked pinyin to plain letters plus a tone number. The three annotators walk JSON lists of
 * {text, pinyin} objects and skip entries that are not Han. They build their output from
 * split_tone, either as 字(letters tone) units per character or per word, or as space-separated
 * numbered syllables.
 */
#include "pinyin_ref.hpp"

#include <array>
#include <set>
#include <utility>

namespace kelvox::backend {
namespace {

// One tone-marked letter in its UTF-8 spelling, the plain letter it reduces to, and its tone,
// where 0 means the letter carries no tone.
struct Mark {
  std::string_view marked;
  char base;
  int tone;
};
// ü and its marked forms reduce to v, matching Syllable's spelling. A plain ü adds the letter and
// leaves the tone alone.
constexpr std::array<Mark, 28> kMarks = {{
    {"ā", 'a', 1}, {"á", 'a', 2}, {"ǎ", 'a', 3}, {"à", 'a', 4}, {"ē", 'e', 1}, {"é", 'e', 2}, {"ě", 'e', 3},
    {"è", 'e', 4}, {"ī", 'i', 1}, {"í", 'i', 2}, {"ǐ", 'i', 3}, {"ì", 'i', 4}, {"ō", 'o', 1}, {"ó", 'o', 2},
    {"ǒ", 'o', 3}, {"ò", 'o', 4}, {"ū", 'u', 1}, {"ú", 'u', 2}, {"ǔ", 'u', 3}, {"ù", 'u', 4}, {"ǖ", 'v', 1},
    {"ǘ", 'v', 2}, {"ǚ", 'v', 3}, {"ǜ", 'v', 4}, {"ü", 'v', 0}, {"ń", 'n', 2}, {"ň", 'n', 3}, {"ḿ", 'm', 2},
}};

// These are words ending in 儿 where it keeps its own syllable, so annotate_words does not treat it
// as rhotacised. The set is a function-local static, built once on first call.
const std::set<std::string>& erhua_exclusions() {
  static const std::set<std::string> words = {"女儿", "婴儿", "孤儿", "幼儿", "健儿", "男儿", "少儿",
                                              "胎儿", "患儿", "新生儿", "早产儿", "混血儿", "幸运儿",
                                              "弄潮儿", "宠儿", "儿子", "儿女", "儿童", "儿媳", "儿孙", "孙儿"};
  return words;
}

// A missing, non-object or non-string field reads as "", which is_han rejects and which split_tone
// turns into no letters.
std::string text_of(const Json& ch) { return ch.is_object() && ch.contains("text") && ch["text"].is_string() ? ch["text"].get<std::string>() : ""; }
std::string pinyin_of(const Json& ch) { return ch.is_object() && ch.contains("pinyin") && ch["pinyin"].is_string() ? ch["pinyin"].get<std::string>() : ""; }

// For example, {"text":"八","pinyin":"bā"} gives "八(ba1)".
std::string unit(const Json& ch) {
  const Syllable s = split_tone(pinyin_of(ch));
  std::string out = text_of(ch) + "(" + s.letters;
  if (s.tone > 0) out += std::to_string(s.tone);
  else out += "0";
  return out + ")";
}

}  // namespace

std::vector<std::string> utf8_chars(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The length comes from the lead byte's high bits: 1, 2, 3 or 4 bytes. Any other byte,
    // including a stray continuation byte, becomes a one-byte piece of its own.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off at the end is kept as a shorter last piece rather than reading past the
    // text.
    if (i + len > text.size()) len = text.size() - i;
    out.emplace_back(text.substr(i, len));
    i += len;
  }
  return out;
}

bool is_han(std::string_view ch) {
  const auto cs = utf8_chars(ch);
  // Only a single character of three or four bytes can pass, so ASCII, two-byte letters and
  // multi-character strings return false.
  if (cs.size() != 1 || cs[0].size() < 3) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(cs[0].data());
  char32_t cp = cs[0].size() == 3 ? ((b[0] & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F)
                                  : ((b[0] & 0x07) << 18) | ((b[1] & 0x3F) << 12) | ((b[2] & 0x3F) << 6) | (b[3] & 0x3F);
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x20000 && cp <= 0x2FA1F);
}

// Unmatched single bytes are lower-cased and letters are kept. A digit from 1 to 5 sets the tone,
// with 5 read as neutral 0, and everything else is dropped. For example, "Nǚ" gives letters "nv"
// and tone 3, and "ma5" gives "ma" and tone 0.
Syllable split_tone(std::string_view marked) {
  Syllable s;
  for (const auto& ch : utf8_chars(marked)) {
    bool found = false;
    for (const auto& m : kMarks) {
      if (ch == m.marked) {
        s.letters += m.base;
        if (m.tone > 0) s.tone = m.tone;
        found = true;
        break;
      }
    }
    if (found) continue;
    if (ch.size() == 1) {
      char c = ch[0];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c >= '1' && c <= '5') {  // already numbered
        s.tone = c == '5' ? 0 : c - '0';
      } else if (c >= 'a' && c <= 'z') {
        s.letters += c;
      }
    }
  }
  return s;
}

std::string annotate_syllables(const Json& chars) {
  std::string out;
  if (!chars.is_array()) return out;
  for (const auto& ch : chars) {
    if (!is_han(text_of(ch)) || pinyin_of(ch).empty()) continue;
    out += unit(ch) + " ";
  }
  return out;
}

std::string annotate_words(const Json& words) {
  std::string out;
  if (!words.is_array()) return out;
  for (const auto& word : words) {
    if (!word.is_array()) continue;
    std::string joined;
    for (const auto& ch : word) joined += text_of(ch);
    // For example, 哪儿 is not in the exclusions, so it becomes "哪(na3)儿(er:1) ". For 女儿, which is
    // excluded, the 儿 is annotated from its own pinyin.
    const bool erhua = word.size() >= 2 && text_of(word.back()) == "儿" && !erhua_exclusions().contains(joined);
    std::string piece;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (!is_han(text_of(word[i]))) continue;
      if (erhua && i + 1 == word.size()) piece += text_of(word[i]) + "(er:1)";
      else if (!pinyin_of(word[i]).empty()) piece += unit(word[i]);
    }
    if (!piece.empty()) out += piece + " ";
  }
  return out;
}

std::string numbered_pinyin(const Json& chars) {
  std::string out;
  if (!chars.is_array()) return out;
  for (const auto& ch : chars) {
    if (!is_han(text_of(ch))) continue;
    const Syllable s = split_tone(pinyin_of(ch));
    if (s.letters.empty()) continue;
    if (!out.empty()) out += ' ';
    // A neutral tone is written as 5, and a full stop ends the text, so "bā", "bù" gives "ba1
    // bu4.". No Han syllables gives "".
    out += s.letters + std::to_string(s.tone == 0 ? 5 : s.tone);
  }
  if (!out.empty()) out += '.';
  return out;
}

}  // namespace kelvox::backend
