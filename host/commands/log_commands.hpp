#pragma once
// The log commands: the page's entries, the log folder and today's tail.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/platform.hpp"

namespace kelvox::commands {

inline constexpr std::uint64_t kDefaultTailBytes = 262144;
inline constexpr std::uint64_t kMinTailBytes = 1024;
inline constexpr std::uint64_t kMaxTailBytes = 2097152;
inline constexpr std::uint32_t kDefaultKeepDays = 7;

void write_client_log(const std::string& level, const std::optional<std::string>& module, const std::string& message);
std::string get_log_dir();
Result<std::monostate> open_log_dir(platform::UrlOpener& opener);
std::string read_today_log(std::optional<std::uint64_t> max_bytes);
std::uint64_t cleanup_logs(std::optional<std::uint32_t> keep_days);

// The tail of a log file's bytes within `limit`, starting after the first line
// feed of the window (unless the window holds none), decoded lossily.
std::string log_tail(std::string_view content, std::uint64_t limit);
// The limit for a requested maxBytes (default, then clamped).
std::uint64_t tail_limit(std::optional<std::uint64_t> max_bytes);

}  // namespace kelvox::commands
