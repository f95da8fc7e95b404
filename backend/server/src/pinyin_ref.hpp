// Tone-marked pinyin to the evaluator's reference text: 字(pin1) units,
// neutral syllables without a digit, a rhotacised 儿 as 儿(er:1).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "database.hpp"

namespace kelvox::backend {

struct Syllable {
  std::string letters;  // lower case, ü written v
  int tone = 0;         // 1..4, 0 neutral (no mark)
};

Syllable split_tone(std::string_view marked_pinyin);
bool is_han(std::string_view utf8_char);
std::vector<std::string> utf8_chars(std::string_view text);

// chars: JSON list of {text, pinyin}. Characters that are not Han (punctuation) are left out.
std::string annotate_syllables(const Json& chars);       // "八(ba1) 不(bu4) "
std::string annotate_words(const Json& words);           // words: list of lists of chars
// "ba1 bu4." for the speech synthesiser (neutral as 5); non-Han characters skipped.
std::string numbered_pinyin(const Json& chars);

}  // namespace kelvox::backend
