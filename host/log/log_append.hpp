#pragma once
// The system half of the log writer: appends one formatted line to a daily
// file in the log directory with a single write, creating the folder when
// missing. Never fails; trouble loses the entry.
#include <string_view>

namespace kelvox::log {

void append_entry(std::string_view file_name, std::string_view line);

}  // namespace kelvox::log
