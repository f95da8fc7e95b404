#pragma once
// Text at the Windows API boundary: the system speaks UTF-16, the host UTF-8.
// Only built for Windows.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvox::windows_text {

// UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::wstring widen(std::string_view utf8);

// UTF-16 to UTF-8; lone surrogates become U+FFFD.
std::string narrow(std::wstring_view wide);

// The LOCALAPPDATA variable read as wide text (user names in Chinese survive
// any ANSI code page); nullopt when unset. `valid` is false when it holds
// lone surrogates.
struct EnvPath {
  std::filesystem::path path;
  bool valid = true;
};
std::optional<EnvPath> local_app_data();

// The process's arguments as UTF-8 (main's argv holds them in the ANSI code page).
std::vector<std::string> command_line_args();

// The system's description of a Win32 error code, e.g.
// "Access is denied. (os error 5)".
std::string error_text(unsigned long code);

}  // namespace kelvox::windows_text
