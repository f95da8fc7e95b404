#pragma once
// Where a redirect's Location points, for clients that leave resolving it to
// us: a reference resolved against the request's address (RFC 3986, 5.2).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelvox::net {

// The length of the scheme `url` starts with (RFC 3986: ALPHA *( ALPHA /
// DIGIT / "+" / "-" / "." ) followed by ":"); nullopt when it has none.
std::optional<std::size_t> scheme_length(std::string_view url);

// The absolute address `location` names when read from a response to `base`
// (an absolute http(s) address). Fragments are dropped: they are never sent.
std::string resolve_location(std::string_view base, std::string_view location);

}  // namespace kelvox::net
