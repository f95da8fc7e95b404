/*
 * Parses and orders semantic version strings. parse_semver drops an optional leading 'v',
 * validates and discards build metadata after '+', collects pre-release identifiers after the
 * first '-', and requires exactly three numeric core parts. compare orders by the core numbers,
 * then by pre-release identifiers.
 */
#include "update/semver.hpp"

#include <charconv>

namespace kelvox::update {
namespace {

std::optional<unsigned long long> number(std::string_view s) {
  // Refuses empty text and leading zeros, so "0" passes but "01" fails. from_chars must also
  // consume every character without overflowing.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool identifier_ok(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

bool all_digits(std::string_view s) { return s.find_first_not_of("0123456789") == std::string_view::npos; }

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    text = text.substr(0, plus);
    size_t start = 0;
    for (;;) {
      const size_t dot = build.find('.', start);
      // When dot is npos, dot - start wraps to a huge count and substr takes the rest, so the last
      // identifier is checked too. A bare "+" gives an empty identifier and fails.
      if (!identifier_ok(build.substr(start, dot - start))) return std::nullopt;
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  SemVer v;
  std::string_view core = text;
  // The first '-' starts the pre-release because build metadata is already cut off. Later dashes
  // belong to identifiers, as in "1.2.3-rc-1".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    std::string_view pre = text.substr(dash + 1);
    size_t start = 0;
    for (;;) {
      const size_t dot = pre.find('.', start);
      std::string_view id = pre.substr(start, dot - start);
      // A numeric identifier may not have a leading zero: "rc.01" fails while "rc.0" passes.
      if (!identifier_ok(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
      v.pre.emplace_back(id);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  const size_t d1 = core.find('.');
  const size_t d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto a = number(core.substr(0, d1));
  auto b = number(core.substr(d1 + 1, d2 - d1 - 1));
  auto c = number(core.substr(d2 + 1));
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // If either side has no pre-release, two empty lists are equal. Otherwise the release is
  // greater, so 1.2.3 > 1.2.3-rc.1.
  if (a.pre.empty() || b.pre.empty())
    return b.pre.size() <=> a.pre.size() == 0
               ? std::strong_ordering::equal
               : (a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less);
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    // Numeric identifiers rank below alphanumeric ones. Two numeric ones compare by length, then
    // by text, so "9" < "10" without conversion.
    const bool nx = all_digits(x), ny = all_digits(y);
    if (nx && ny) {
      if (auto c = x.size() <=> y.size(); c != 0) return c;  // no leading zeros: longer is larger
      if (auto c = x <=> y; c != 0) return c;
    } else if (nx != ny) {
      return nx ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // When all shared identifiers are equal, the longer list is greater, so 1.0.0-rc < 1.0.0-rc.1.
  return a.pre.size() <=> b.pre.size();
}

}  // namespace kelvox::update
