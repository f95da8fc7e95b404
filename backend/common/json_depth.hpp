// JSON from outside the process is parsed only when its nesting is shallow:
// copying or walking a value recurses once per level, so a body nested a few
// hundred thousand levels deep would overflow a thread's stack far from the
// parser. Every place where JSON enters uses parse_bounded_json.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kelvox::backend {

inline constexpr std::size_t kMaxJsonDepth = 64;

// True when no array or object in `text` is nested deeper than `limit`
// (brackets inside strings do not count). Linear and allocation-free.
inline bool json_nesting_within(std::string_view text, std::size_t limit = kMaxJsonDepth) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) --depth;
  }
  return true;
}

enum class JsonParse { ok, malformed, too_deep };

template <class J = nlohmann::json>
struct BoundedJsonOf {
  JsonParse outcome = JsonParse::malformed;
  J value;
};

// Parses without exceptions; a too deep text is refused before the parser sees it.
template <class J = nlohmann::json>
BoundedJsonOf<J> parse_bounded_json(std::string_view text, std::size_t limit = kMaxJsonDepth) {
  if (!json_nesting_within(text, limit)) return {JsonParse::too_deep, J()};
  J value = J::parse(text, nullptr, false);
  if (value.is_discarded()) return {JsonParse::malformed, J()};
  return {JsonParse::ok, std::move(value)};
}

}  // namespace kelvox::backend
