/*
 * Decides whether an update address may be fetched, returning nullopt to allow it or else the text
 * of the cause. refuse_scheme takes the url's origin, accepts https, and accepts http only when
 * the rules allow loopback http and the host is loopback. refuse_package_url applies the same
 * scheme rule, then also requires the package to be on the endpoint's origin or on the configured
 * media origin.
 */
#include "update/transport_rules.hpp"

#include "core/url_origin.hpp"

namespace kelvox::update {
namespace {

// The host of an origin "scheme://host[:port]" without its port.
std::string_view origin_host(std::string_view origin) {
  origin.remove_prefix(origin.find("://") + 3);
  if (!origin.empty() && origin.front() == '[') return origin.substr(0, origin.find(']') + 1);
  return origin.substr(0, origin.find(':'));
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 written as a dotted address, nothing else after it
  return host.rfind("127.", 0) == 0 && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

std::optional<std::string> refuse_scheme(std::string_view url, const TransportRules& rules) {
  const auto origin = url_origin(url);
  // The cause quotes the url without its query or fragment.
  if (!origin) return "not an absolute https address: " + std::string(url.substr(0, url.find_first_of("?#")));
  if (origin->rfind("https://", 0) == 0) return std::nullopt;
  // http is allowed only when both the rules permit it and the host is loopback; any other scheme
  // falls through to the refusal.
  if (origin->rfind("http://", 0) == 0 && rules.allow_loopback_http && is_loopback_host(origin_host(*origin)))
    return std::nullopt;
  return "only https addresses are used for updates: " + *origin;
}

}  // namespace

std::optional<std::string> refuse_endpoint(std::string_view url, const TransportRules& rules) {
  return refuse_scheme(url, rules);
}

std::optional<std::string> refuse_package_url(std::string_view url, std::string_view endpoint,
                                              const TransportRules& rules) {
  if (auto cause = refuse_scheme(url, rules)) return cause;
  if (same_origin(url, endpoint) || (!rules.media_origin.empty() && same_origin(url, rules.media_origin)))
    return std::nullopt;
  // url_origin(url) has a value here, because refuse_scheme has already refused any url without an
  // origin.
  return "the package is not on the update endpoint's or the media origin: " + *url_origin(url);
}

}  // namespace kelvox::update
