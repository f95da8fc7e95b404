#pragma once
// The daily log file writer shared by every native part of the host.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvox::log {

// The tag of entries the host writes about itself (start-up, crashes).
inline constexpr std::string_view kHostModule = "host";

// Appends one entry to today's log file: one write of the whole line on a
// freshly opened handle, no lock, no buffering. Never fails; trouble loses the
// entry silently. The first entry of the process prunes files older than 7 days.
void write(std::string_view level, std::string_view module, std::string_view message);

inline void info(std::string_view module, std::string_view message) { write("INFO", module, message); }
inline void warn(std::string_view module, std::string_view message) { write("WARN", module, message); }
inline void error(std::string_view module, std::string_view message) { write("ERROR", module, message); }

// "app-YYYY-MM-DD.log" in the log directory, for the local date now.
std::filesystem::path today_file();
// The daily file for a moment (its local date).
std::filesystem::path file_for(std::chrono::system_clock::time_point when);

// The formatted line (without writing it); exposed for tests and benchmarks.
std::string format_line(std::string_view level, std::string_view module, std::string_view message);
std::string format_line(std::string_view level, std::string_view module, std::string_view message,
                        std::chrono::system_clock::time_point now);

// Deletes *.log files in the log directory modified before now − keepDays
// (0 counts as 1). Answers the number deleted.
std::uint64_t cleanup(std::uint64_t keep_days);

}  // namespace kelvox::log
