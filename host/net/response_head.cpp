/*
 * Follows the response heads of one exchange line by line and keeps only the head that ends it. A
 * status line resets the fields, and the blank line decides whether that head is final. Field
 * lines accumulate, with a Location noted, and folded continuation lines extend the previous
 * field's value.
 */
#include "net/response_head.hpp"

namespace kelvox::net {
namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A 3xx head with a Location that a following client follows (304 is left alone).
bool followed_redirect(long status, bool has_location) {
  return has_location && status >= 300 && status < 400 && status != 304;
}

}  // namespace

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void ResponseHeadTracker::on_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // A status line starts a new head. Up to three digits after the first space form the code, so
  // "HTTP/1.1 302 Found" gives 302, and a line without a space leaves 0.
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    final_ = false;
    has_location_ = false;
    headers_.clear();
    status_ = 0;
    const size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      long code = 0;
      for (size_t i = space + 1; i < line.size() && i < space + 4 && line[i] >= '0' && line[i] <= '9'; ++i) {
        code = code * 10 + (line[i] - '0');
      }
      status_ = code;
    }
    return;
  }
  if (line.empty()) {
    // Heads below 200 are never final. A followed redirect becomes final only once redirects_
    // reaches kMaxRedirects, so after ten counted redirects the next 3xx head is kept.
    if (status_ >= 200 && !(followed_redirect(status_, has_location_) && redirects_ < kMaxRedirects)) {
      final_ = true;
    } else if (status_ >= 300) {
      ++redirects_;
    }
    return;
  }
  if (blank(line.front())) {  // an obsolete folded continuation of the previous field
    if (!headers_.empty()) {
      const std::string_view more = trim(line);
      if (!more.empty()) {
        if (!headers_.back().value.empty()) headers_.back().value += ' ';
        headers_.back().value += more;
      }
    }
    return;
  }
  const size_t colon = line.find(':');
  // A line without a colon is not a field and is ignored.
  if (colon == std::string_view::npos) return;
  ResponseHeader field{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))};
  if (ascii_iequals(field.name, "location")) has_location_ = true;
  headers_.push_back(std::move(field));
}

}  // namespace kelvox::net
