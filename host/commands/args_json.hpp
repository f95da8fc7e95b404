#pragma once
// Parses a call's argument text. Arrays made only of integers 0..255 become
// one compact binary value instead of one JSON value per element, so a
// recording of several megabytes decodes in milliseconds; the decoder treats
// such a value exactly like the array it came from.
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace kelvox::commands {

Result<nlohmann::json> parse_args_text(std::string_view text);

}  // namespace kelvox::commands
