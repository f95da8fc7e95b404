#pragma once
#include <filesystem>
#include <string>
#include <system_error>

namespace kelvox {

// Short identifier that names the application data directory.
inline constexpr const char* kAppDirName = "oravia";

// The application data directory, computed anew at every use:
// LOCALAPPDATA when set (Windows, and tests on any system); on Linux otherwise
// $XDG_DATA_HOME, else $HOME/.local/share; else "." — each joined with "oravia".
std::filesystem::path app_data_dir();

// The log directory: the application data directory joined with "logs".
std::filesystem::path log_dir();

// The log directory as the system's path text (one allocation; the log
// writer's hot path).
std::string log_dir_native();

// A path as text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

// Decodes bytes as UTF-8, replacing invalid sequences with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace kelvox

namespace kelvox {

// The system's description of an OS error, e.g. "Permission denied (os error 13)".
std::string os_error_text(int error_number);

// The same for an error from the standard library (std::filesystem): its
// category decides whether the number is the C library's or the system's.
std::string os_error_text(const std::error_code& error);

}  // namespace kelvox
