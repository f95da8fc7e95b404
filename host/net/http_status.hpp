#pragma once
#include <string>
#include <string_view>

namespace kelvox::net {

// The standard reason phrase of a status code, or "" when it has none.
std::string_view reason_phrase(long status);

// "401 Unauthorized"; "<unknown status code>" stands in for a missing phrase.
std::string status_text(long status);

}  // namespace kelvox::net
