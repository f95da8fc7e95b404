/*
 * Reduces a URL to its origin by slicing the string rather than fully parsing it. The scheme must
 * come before "://", the authority ends at the first '/', '?' or '#', and any user information up
 * to the last '@' is dropped. Scheme and host are lower-cased, and a default port is removed.
 */
#include "core/url_origin.hpp"

namespace kelvox {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  // Other schemes have no default, so any port they carry stays in the origin.
  return {};
}

}  // namespace

std::optional<std::string> url_origin(std::string_view url) {
  const size_t mark = url.find("://");
  // mark == 0 refuses an empty scheme, as in "://host".
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  const std::string scheme = lower(url.substr(0, mark));
  for (const char c : scheme) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return std::nullopt;
  }
  std::string_view authority = url.substr(mark + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // The port follows the last colon, unless that colon sits inside an IPv6 literal.
  std::string_view host = authority;
  std::string_view port;
  const size_t colon = authority.rfind(':');
  const size_t bracket = authority.rfind(']');
  // In "[::1]:8080" the last colon follows ']', so the port is 8080. In "[::1]" it precedes ']',
  // and the whole bracketed text is the host.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  // An empty port, as in "host:", passes this loop and is then left out of the origin.
  for (const char c : port)
    if (c < '0' || c > '9') return std::nullopt;
  std::string origin = scheme + "://" + lower(host);
  if (!port.empty() && port != default_port(scheme)) origin += ":" + std::string(port);
  return origin;
}

bool same_origin(std::string_view a, std::string_view b) {
  const auto x = url_origin(a);
  // x is tested first because two nullopts compare equal, and two URLs without an origin must not
  // count as the same.
  return x && x == url_origin(b);
}

}  // namespace kelvox
