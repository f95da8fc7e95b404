# The application version has one source: the project version in the top-level
# CMakeLists.txt. It is written into <kelvox/version.hpp> for the host (the
# version command, the start-up log entry, the webview's application info).
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/kelvox/version.hpp CONTENT [=[
// Generated from the project version at configure time; do not edit.
#pragma once
#include <string_view>

namespace kelvox::version {
inline constexpr std::string_view kText = "@PROJECT_VERSION@";
inline constexpr unsigned kMajor = @PROJECT_VERSION_MAJOR@;
inline constexpr unsigned kMinor = @PROJECT_VERSION_MINOR@;
inline constexpr unsigned kPatch = @PROJECT_VERSION_PATCH@;
}  // namespace kelvox::version
]=] @ONLY)
