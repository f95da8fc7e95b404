#pragma once
// The origin of a URL: "scheme://host[:port]", the unit browsers and the relay
// compare addresses by. Paths, queries, fragments and user information never
// belong to it.
#include <optional>
#include <string>
#include <string_view>

namespace kelvox {

// Lower-case scheme and host, the port only when it is not the scheme's
// default (80 for http and ws, 443 for https and wss). Nothing when `url` has
// no "scheme://" or an empty host.
std::optional<std::string> url_origin(std::string_view url);

// True when both URLs have an origin and it is the same.
bool same_origin(std::string_view a, std::string_view b);

}  // namespace kelvox
