// Tone-marked pinyin to the evaluator's reference text: 字(pin1) units,
// neutral syllables without a digit, a rhotacised 儿 as 儿(er:1). The same
// steps and rule table as the interface's builder (ui/core/utils/refText.ts),
// so a text reads the same whoever built it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/database.hpp"

namespace kelvox::backend {

struct Syllable {
  std::string letters;  // lower case, ü written v
  int tone = 0;         // 1..4, 0 neutral (no mark)
};

Syllable split_tone(std::string_view marked_pinyin);
bool is_han(std::string_view utf8_char);
std::vector<std::string> utf8_chars(std::string_view text);

// "(hao3)" from "hǎo"; "(ma)" for a syllable without a mark; "" for "".
std::string tone_numbered(std::string_view pinyin);
// "zi0" from "zi", "zǐ" or "zi3"; "" when no neutral form can be made.
std::string neutral_tone(std::string_view pinyin);
// The word with its neutral-tone positions rewritten (when it is in the table).
Json apply_neutral_tone(const Json& word);
bool is_erhua_word(const Json& word);

// One piece of a word's reference text: the unit of character `index`
// ("字(pin1)", a rhotacised ending "儿(er:1)"), or a pause (punctuation that
// ends the word, so tone sandhi never reaches across it).
struct RefPiece {
  enum class Kind { unit, pause } kind = Kind::unit;
  std::size_t index = 0;
  std::string unit;
  bool erhua = false;
};
bool is_pause_mark(std::string_view utf8_char);
// 一 between two equal characters (走一走) in the neutral tone; not in 一天一天.
Json apply_repeat_neutral(const Json& chars);
// The pieces of a word's reference text in order, with every rule applied.
std::vector<RefPiece> word_pieces(const Json& word);

// chars: JSON list of {text, pinyin}. Characters that are not Han (punctuation)
// or have no pinyin are left out.
std::string annotate_syllables(const Json& chars);  // "八(ba1) 不(bu4) "
std::string annotate_word(const Json& word);        // "桌(zhuo1)子(zi0)"
std::string annotate_words(const Json& words);      // words: list of lists of chars
std::string annotate_passage(const Json& chars);    // units, a space at each pause

}  // namespace kelvox::backend
