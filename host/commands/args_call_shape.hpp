#pragma once
// The bridge's common message shapes read in one pass, byte arrays as one
// compact binary value: the fast path in front of the general parser.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kelvox::commands {

// The parsed text when it has one of the common call shapes (see the .cpp);
// nullopt leaves the text to the general parser.
std::optional<nlohmann::json> scan_call_shape(std::string_view text);

}  // namespace kelvox::commands
