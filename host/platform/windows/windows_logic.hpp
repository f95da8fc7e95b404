#pragma once
// The Windows-only rules, kept free of OS calls so they build and are tested
// everywhere; the Windows port only adds the calls that feed them.
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace kelvox::platform::windows {

// `computerType` from the output of "wmic path Win32_Battery get Status":
// nullopt = wmic could not be started.
std::string computer_type_from_wmic(const std::optional<std::string>& output);

// `windowsEdition` from the version text ("10 (19045)").
std::optional<std::string> edition_from_version(std::string_view os_version);

// An adapter's friendly name: up to its NUL within the first 256 UTF-16 code
// units (no NUL there counts as empty); invalid UTF-16 becomes U+FFFD.
std::string friendly_name_from_utf16(std::u16string_view units);

// Lossy UTF-16 to UTF-8.
std::string utf16_to_utf8_lossy(std::u16string_view units);

// Console text: valid UTF-8 is kept; otherwise strict GB18030; otherwise lossy UTF-8.
std::string decode_console_text(std::string_view bytes);

// Strict GB18030 decoding; nullopt when the bytes are not valid GB18030.
std::optional<std::string> decode_gb18030_strict(std::string_view bytes);

// The camera list from the camera query script's output and, when that gave
// nothing, the fallback script's (nullopt = PowerShell could not be started).
Devices::CameraList camera_list(const std::optional<std::string>& query_output,
                                const std::optional<std::string>& fallback_output);
// True when the fallback script must run after the query script's output.
bool camera_query_needs_fallback(const std::optional<std::string>& query_output);

// A camera's `deviceId` from its instance id: every character other than ASCII
// letters, digits and "_" becomes "_"; "camera_" + position without an id.
std::string camera_device_id(std::string_view instance_id, std::size_t position);

// PowerShell invocations of the device commands.
inline constexpr std::string_view kSoundSettingsScript = "Start-Process 'ms-settings:sound'";
extern const std::string_view kCameraQueryScript;
extern const std::string_view kCameraFallbackScript;

}  // namespace kelvox::platform::windows
