/*
 * Turns lists of {text, pinyin} characters into reference text of 字(pin1) units, using a rule
 * table that is parsed once from embedded JSON on first use and then shared by every rule.
 * Low-level helpers split UTF-8 into characters, decide which characters are Han, and rewrite
 * tone-marked pinyin as letters plus a tone digit. word_pieces applies the word rules in a fixed
 * order: the neutral-tone word table, then the neutral 一 between repeats, then the erhua ending.
 * The annotate_* functions then join units, with pauses becoming single spaces.
 */
#include "judge/pinyin_ref.hpp"

#include <cstdlib>
#include <iostream>
#include <utility>

#include "judge/reference_text_rules.hpp"

namespace kelvox::backend {
namespace {

// Yields "" for a non-object, a missing key or a non-string value, so callers never need to check
// the shape of a character.
std::string text_of(const Json& ch) {
  return ch.is_object() && ch.contains("text") && ch["text"].is_string() ? ch["text"].get<std::string>() : "";
}
std::string pinyin_of(const Json& ch) {
  return ch.is_object() && ch.contains("pinyin") && ch["pinyin"].is_string() ? ch["pinyin"].get<std::string>() : "";
}

char32_t code_point(std::string_view ch) {
  const auto* b = reinterpret_cast<const unsigned char*>(ch.data());
  switch (ch.size()) {
    case 1: return b[0];
    case 2: return ((b[0] & 0x1F) << 6) | (b[1] & 0x3F);
    case 3: return ((b[0] & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F);
    case 4: return ((b[0] & 0x07) << 18) | ((b[1] & 0x3F) << 12) | ((b[2] & 0x3F) << 6) | (b[3] & 0x3F);
    default: return 0;
  }
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}
bool all_lower_letters(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (!is_ascii_lower(c)) return false;
  return true;
}

// Returns "" when the text is all whitespace, since find_first_not_of then finds nothing.
std::string trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

// at() throws on any missing key, which reference_text_rules turns into an abort. A word listed in
// two neutral-tone groups keeps the positions of the later group, because assigning overwrites the
// map entry. pauseMarks is one string, split into its characters.
ReferenceTextRules parse_rules() {
  ReferenceTextRules rules;
  const Json j = Json::parse(reference_text_rules_json());
  for (const auto& [mark, plain] : j.at("toneMarks").items()) rules.tone_marks[mark] = plain.get<std::string>();
  for (const auto& [mark, plain] : j.at("stripMarks").items()) rules.strip_marks[mark] = plain.get<std::string>();
  rules.erhua_unit = j.at("erhuaUnit").get<std::string>();
  for (const auto& range : j.at("hanRanges"))
    rules.han_ranges.emplace_back(range.at(0).get<char32_t>(), range.at(1).get<char32_t>());
  for (const auto& group : j.at("neutralToneWords")) {
    const auto positions = group.at("positions").get<std::vector<std::size_t>>();
    for (const auto& word : group.at("words")) rules.neutral_tone_words[word.get<std::string>()] = positions;
  }
  for (const auto& word : j.at("erhuaExclusions")) rules.erhua_exclusions.insert(word.get<std::string>());
  for (const auto& mark : utf8_chars(j.at("pauseMarks").get<std::string>())) rules.pause_marks.insert(mark);
  for (const auto& ch : j.at("neutralBetweenRepeats")) rules.neutral_between_repeats.insert(ch.get<std::string>());
  return rules;
}

std::string joined_text(const Json& word) {
  std::string joined;
  for (const auto& ch : word) joined += text_of(ch);
  return joined;
}

bool is_annotated(const Json& ch) { return is_han(text_of(ch)) && !pinyin_of(ch).empty(); }

}  // namespace

// A function-local static, so the table is built on the first call only, and that initialisation
// is thread-safe; a parse failure aborts instead of serving an empty table.
const ReferenceTextRules& reference_text_rules() {
  static const ReferenceTextRules rules = [] {
    try {
      return parse_rules();
    } catch (const std::exception& e) {
      std::cerr << "reference-text rules: " << e.what() << "\n";
      std::abort();
    }
  }();
  return rules;
}

// The sequence length comes from the lead byte. A stray continuation byte or an invalid lead byte
// counts as a 1-byte character, and a sequence cut short at the end is clipped to the bytes that
// remain, so the loop always moves forward.
std::vector<std::string> utf8_chars(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + len > text.size()) len = text.size() - i;
    out.emplace_back(text.substr(i, len));
    i += len;
  }
  return out;
}

// Requires exactly one character of at least 3 bytes, so ASCII and 2-byte characters are never
// Han, whatever the ranges say; both range ends are inclusive.
bool is_han(std::string_view ch) {
  const auto cs = utf8_chars(ch);
  if (cs.size() != 1 || cs[0].size() < 3) return false;
  const char32_t cp = code_point(cs[0]);
  for (const auto& [low, high] : reference_text_rules().han_ranges)
    if (cp >= low && cp <= high) return true;
  return false;
}

// Marked letters come from the table, and a trailing digit in the table value sets the tone. ASCII
// digits 1–5 set the tone directly, with 5 meaning neutral (0). ASCII letters are lowercased and
// kept, and everything else is dropped; "Ma5" gives letters "ma" and tone 0.
Syllable split_tone(std::string_view marked) {
  const auto& marks = reference_text_rules().tone_marks;
  Syllable s;
  for (const auto& ch : utf8_chars(marked)) {
    if (const auto it = marks.find(ch); it != marks.end()) {
      const std::string& plain = it->second;
      if (!plain.empty() && is_ascii_digit(plain.back())) {
        s.letters += plain.substr(0, plain.size() - 1);
        s.tone = plain.back() - '0';
      } else {
        s.letters += plain;
      }
      continue;
    }
    if (ch.size() == 1) {
      const char c = ascii_lower(ch)[0];
      if (c >= '1' && c <= '5') {  // already numbered
        s.tone = c == '5' ? 0 : c - '0';
      } else if (is_ascii_lower(c)) {
        s.letters += c;
      }
    }
  }
  return s;
}

// Unlike split_tone, characters not found in the table are kept verbatim, with no lowercasing or
// filtering. With no marked letter there is no digit, so "ma" gives "(ma)".
std::string tone_numbered(std::string_view pinyin) {
  if (pinyin.empty()) return "";
  const auto& marks = reference_text_rules().tone_marks;
  std::string letters;
  char tone = 0;
  for (const auto& ch : utf8_chars(pinyin)) {
    const auto it = marks.find(ch);
    if (it == marks.end()) {
      letters += ch;
      continue;
    }
    const std::string& plain = it->second;
    if (!plain.empty() && is_ascii_digit(plain.back())) {
      letters += plain.substr(0, plain.size() - 1);
      tone = plain.back();  // a later marked letter overrides an earlier one
    } else {
      letters += plain;
    }
  }
  return "(" + letters + (tone ? std::string(1, tone) : "") + ")";
}

std::string neutral_tone(std::string_view pinyin) {
  const std::string input = trimmed(pinyin);
  if (input.empty()) return "";
  const std::string lower = ascii_lower(input);
  // Fast path for plain or already-numbered pinyin: ASCII letters, optionally followed by one
  // digit, so "Zi3" and "zi" both give "zi0".
  std::size_t letters = 0;
  while (letters < lower.size() && is_ascii_lower(lower[letters])) ++letters;
  if (letters > 0 && (letters == lower.size() || (letters + 1 == lower.size() && is_ascii_digit(lower.back()))))
    return lower.substr(0, letters) + "0";
  // Otherwise tone marks are stripped through the strip table; any leftover character that is not
  // a lowercase letter makes the result "".
  const auto& strip = reference_text_rules().strip_marks;
  std::string stripped;
  for (const auto& ch : utf8_chars(input)) {
    const auto it = strip.find(ch);
    stripped += it == strip.end() ? ch : it->second;
  }
  stripped = ascii_lower(stripped);
  return all_lower_letters(stripped) ? stripped + "0" : "";
}

// Works on a copy; words with fewer than two characters are never looked up. Positions outside the
// word or on non-objects are skipped, and a syllable with no neutral form keeps its pinyin.
Json apply_neutral_tone(const Json& word) {
  Json copy = word;
  if (!word.is_array() || word.size() < 2) return copy;
  const auto& table = reference_text_rules().neutral_tone_words;
  const auto found = table.find(joined_text(word));
  if (found == table.end()) return copy;
  for (const std::size_t index : found->second) {
    if (index >= copy.size() || !copy[index].is_object()) continue;
    const std::string neutral = neutral_tone(pinyin_of(copy[index]));
    if (!neutral.empty()) copy[index]["pinyin"] = neutral;
  }
  return copy;
}

// The word needs at least two characters, must end in 儿, and its joined text must not be in the
// exclusion list.
bool is_erhua_word(const Json& word) {
  return word.is_array() && word.size() >= 2 && text_of(word.back()) == "儿" &&
         !reference_text_rules().erhua_exclusions.contains(joined_text(word));
}

std::string annotate_unit(const Json& ch) { return text_of(ch) + tone_numbered(pinyin_of(ch)); }

bool is_pause_mark(std::string_view ch) { return reference_text_rules().pause_marks.contains(std::string(ch)); }

// Runs over each middle character (i from 1 to size − 2). For 走一走, at i = 1, 一 sits between two
// equal Han characters, so it becomes neutral. For 一天一天, at i = 2, the 一 is preceded two places
// back by another 一 (copy[0]), so it is skipped.
Json apply_repeat_neutral(const Json& chars) {
  Json copy = chars;
  if (!chars.is_array()) return copy;
  const auto& marks = reference_text_rules().neutral_between_repeats;
  for (std::size_t i = 1; i + 1 < copy.size(); ++i) {
    const std::string before = text_of(copy[i - 1]), mid = text_of(copy[i]), after = text_of(copy[i + 1]);
    if (!marks.contains(mid) || before != after || before == mid || !copy[i].is_object()) continue;
    if (!is_han(before) || (i >= 2 && text_of(copy[i - 2]) == mid)) continue;
    const std::string neutral = neutral_tone(pinyin_of(copy[i]));
    if (!neutral.empty()) copy[i]["pinyin"] = neutral;
  }
  return copy;
}

std::vector<RefPiece> word_pieces(const Json& word) {
  std::vector<RefPiece> pieces;
  if (!word.is_array()) return pieces;
  // The neutral-tone table runs before the repeat rule, and erhua is judged on the toned word.
  const Json toned = apply_repeat_neutral(apply_neutral_tone(word));
  const bool erhua = is_erhua_word(toned);
  for (std::size_t i = 0; i < toned.size(); ++i) {
    const std::string text = text_of(toned[i]);
    // Non-Han characters other than pause marks are dropped. The final 儿 of an erhua word gets the
    // table's erhua unit even without pinyin, and any other Han character without pinyin is left
    // out.
    if (is_pause_mark(text)) pieces.push_back({RefPiece::Kind::pause, i, "", false});
    else if (!is_han(text)) continue;
    else if (erhua && i + 1 == toned.size())
      pieces.push_back({RefPiece::Kind::unit, i, text + reference_text_rules().erhua_unit, true});
    else if (!pinyin_of(toned[i]).empty()) pieces.push_back({RefPiece::Kind::unit, i, annotate_unit(toned[i]), false});
  }
  return pieces;
}

namespace {
// Units joined; a pause between two units becomes one space (none at the ends).
std::string join_pieces(const std::vector<RefPiece>& pieces) {
  // A pause is armed only after some output exists, so leading pauses vanish; a run of pauses
  // gives one space, and a trailing pause never emits one.
  std::string out;
  bool pause = false;
  for (const auto& p : pieces) {
    if (p.kind == RefPiece::Kind::pause) {
      pause = !out.empty();
      continue;
    }
    if (pause) out += ' ';
    out += p.unit;
    pause = false;
  }
  return out;
}
}  // namespace

// No neutral-tone, repeat or erhua rule is applied here, and every unit, including the last, is
// followed by a space.
std::string annotate_syllables(const Json& chars) {
  std::string out;
  if (!chars.is_array()) return out;
  for (const auto& ch : chars)
    if (is_annotated(ch)) out += annotate_unit(ch) + " ";
  return out;
}

std::string annotate_word(const Json& word) { return join_pieces(word_pieces(word)); }

// Words that yield no units are skipped; each other word is followed by a space.
std::string annotate_words(const Json& words) {
  std::string out;
  if (!words.is_array()) return out;
  for (const auto& word : words) {
    const std::string piece = annotate_word(word);
    if (!piece.empty()) out += piece + " ";
  }
  return out;
}

// Only the repeat rule applies: the text is a flat character list, so the neutral-tone word table
// and erhua are not used.
std::string annotate_passage(const Json& chars) {
  std::vector<RefPiece> pieces;
  if (!chars.is_array()) return "";
  const Json toned = apply_repeat_neutral(chars);
  for (std::size_t i = 0; i < toned.size(); ++i) {
    if (is_pause_mark(text_of(toned[i]))) pieces.push_back({RefPiece::Kind::pause, i, "", false});
    else if (is_annotated(toned[i])) pieces.push_back({RefPiece::Kind::unit, i, annotate_unit(toned[i]), false});
  }
  return join_pieces(pieces);
}

}  // namespace kelvox::backend
