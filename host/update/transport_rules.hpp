#pragma once
// Where the update installer may fetch from: the endpoint over https (plain
// http only to a loopback address, and only when the build allows it for its
// tests), and packages only from the endpoint's own origin or the
// deployment's media origin. Redirects are never followed, so an https
// address cannot continue over http.
#include <optional>
#include <string>
#include <string_view>

namespace kelvox::update {

struct TransportRules {
  bool allow_loopback_http = false;  // the test build only
  std::string media_origin;          // the deployment's media address ("" = none)
};

// Empty when the endpoint may be read; otherwise the cause.
std::optional<std::string> refuse_endpoint(std::string_view url, const TransportRules& rules);

// Empty when a package may be downloaded from `url`; otherwise the cause.
std::optional<std::string> refuse_package_url(std::string_view url, std::string_view endpoint,
                                              const TransportRules& rules);

}  // namespace kelvox::update
