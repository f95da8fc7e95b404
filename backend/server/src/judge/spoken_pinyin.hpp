// What the standard pronunciation says: the reference text's own syllables
// as they are spoken — neutral syllables as neutral, the tone after sandhi
// (the evaluator's rule, the same that draws the target in the tone view), a
// rhotacised ending joined to its syllable — in numbered pinyin for the
// speech synthesiser.
#pragma once

#include <string>
#include <string_view>

namespace kelvox::backend {

// "ni2 hao3, peng2 you5." from "你(ni3)好(hao3) 朋(peng2)友(you0) ": words
// (and pauses) separated by ", ", neutral written 5, 花儿 as "huar1";
// characters without pinyin are skipped. "" when the text cannot be parsed
// or holds nothing to say.
std::string spoken_pinyin(std::string_view ref_text);

}  // namespace kelvox::backend
