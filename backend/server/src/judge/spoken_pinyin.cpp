/*
 * Walks the parsed reference units and skips erhua and pinyin-less units. Each syllable is written
 * with its post-sandhi tone, with 5 for tones of 0 or below. Syllables of one word are joined by a
 * space, and words by a comma.
 */
#include "judge/spoken_pinyin.hpp"

#include <kelvox/eval/evaluator.hpp>

namespace kelvox::backend {

std::string spoken_pinyin(std::string_view ref_text) {
  std::vector<eval::RefUnit> units;
  try {
    units = eval::parse_ref_text(ref_text);
  } catch (const eval::EvalError&) {
    return "";
  }
  std::string out;
  int word = -1;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto& u = units[i];
    if (u.erhua || u.pinyin.empty()) continue;
    const bool rhotacised = i + 1 < units.size() && units[i + 1].erhua;
    const int tone = eval::tone_after_sandhi(units, i);
    if (!out.empty()) out += u.word == word ? " " : ", ";
    word = u.word;
    out += u.pinyin + (rhotacised ? "r" : "") + std::to_string(tone <= 0 ? 5 : tone);
  }
  if (!out.empty()) out += '.';
  return out;
}

}  // namespace kelvox::backend
