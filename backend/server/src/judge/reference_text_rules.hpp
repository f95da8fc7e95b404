// The reference-text rule table shared with the interface (tone marks,
// neutral-tone words, erhua exceptions, which characters are read, pauses,
// neutral 一 between repeats), embedded
// at build time from shared/reference-text-rules.json.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvox::backend {

std::string_view reference_text_rules_json();

struct ReferenceTextRules {
  std::map<std::string, std::string> tone_marks;   // marked letter → plain letter(s) and tone digit
  std::map<std::string, std::string> strip_marks;  // marked letter → plain letter
  std::string erhua_unit;
  std::vector<std::pair<char32_t, char32_t>> han_ranges;
  std::map<std::string, std::vector<std::size_t>> neutral_tone_words;
  std::set<std::string> erhua_exclusions;
  std::set<std::string> pause_marks;              // punctuation read as a pause: ends a word
  std::set<std::string> neutral_between_repeats;  // 一 in 走一走
};

// Parsed once; a malformed embedded table is a build fault and aborts at start.
const ReferenceTextRules& reference_text_rules();

}  // namespace kelvox::backend
