#pragma once
// The test build captures from WebKit's mock devices (a synthetic tone) unless
// KELVOX_TEST_SYSTEM_CAPTURE=1 asks for the system's own microphone, so a test
// can feed real speech through PulseAudio and the webview's real capture path.
#include <cstdlib>
#include <string_view>

namespace kelvox::app {

inline constexpr const char* kTestSystemCaptureVariable = "KELVOX_TEST_SYSTEM_CAPTURE";

inline bool test_wants_system_capture() {
  const char* value = std::getenv(kTestSystemCaptureVariable);
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace kelvox::app
