/*
 * Turns the raw text and UTF-16 that the Windows port collects into the values the host reports:
 * computer type, edition, adapter names, console text and the camera list. Decoding goes through
 * utf8_lossy, a local UTF-16 to UTF-8 encoder, or the strict GB18030 decoder. The two PowerShell
 * scripts print the camera list as compact JSON or '[]', which camera_query_needs_fallback and
 * camera_list then read.
 */
#include "platform/windows/windows_logic.hpp"

#include "core/app_paths.hpp"

namespace kelvox::platform::windows {
namespace {

constexpr std::string_view kWhitespace = " \t\r\n\v\f";

std::string_view trim(std::string_view s) {
  const size_t b = s.find_first_not_of(kWhitespace);
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(kWhitespace);
  return s.substr(b, e - b + 1);
}

// Encodes by range: 1 byte below 0x80, 2 bytes below 0x800, 3 bytes below 0x10000, else 4. It
// never receives a lone surrogate because utf16_to_utf8_lossy replaces those first.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string computer_type_from_wmic(const std::optional<std::string>& output) {
  if (!output) return "未知";
  const std::string text = kelvox::utf8_lossy(*output);
  const std::string_view trimmed = trim(text);
  // The header line alone (or nothing) means no battery.
  const bool several_lines = trimmed.find('\n') != std::string_view::npos;
  // A battery line under the Status header makes the trimmed text span several lines, which gives
  // "笔记本". Output that is only the header, empty or lacks "Status" gives "台式机".
  return (text.find("Status") != std::string::npos && several_lines) ? "笔记本" : "台式机";
}

std::optional<std::string> edition_from_version(std::string_view v) {
  // Checks run in order and the first match wins; for example, "10 (19045)" contains "10" and
  // gives "Windows 10/11".
  if (v.find("10") != std::string_view::npos || v.find("11") != std::string_view::npos) return "Windows 10/11";
  if (v.find('8') != std::string_view::npos) return "Windows 8/8.1";
  if (v.find('7') != std::string_view::npos) return "Windows 7";
  return std::nullopt;
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    // A high surrogate followed by a low one forms one code point, and i then skips the pair. For
    // example, D83D DE00 → 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, encoded as F0 9F 98 80.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::string friendly_name_from_utf16(std::u16string_view units) {
  const std::u16string_view window = units.substr(0, 256);
  const size_t nul = window.find(u'\0');
  if (nul == std::u16string_view::npos) return {};
  return utf16_to_utf8_lossy(window.substr(0, nul));
}

std::string decode_console_text(std::string_view bytes) {
  std::string lossy = kelvox::utf8_lossy(bytes);
  // If utf8_lossy leaves the text unchanged, the bytes were already valid UTF-8.
  if (lossy == bytes) return lossy;
  if (auto gb = decode_gb18030_strict(bytes)) return *gb;
  return lossy;
}

bool camera_query_needs_fallback(const std::optional<std::string>& query_output) {
  if (!query_output) return false;
  const std::string text = kelvox::utf8_lossy(*query_output);
  const std::string_view t = trim(text);
  // Whitespace around the output is ignored. A failed launch (nullopt) never triggers the
  // fallback, so camera_list reports the launch failure instead.
  return t.empty() || t == "[]";
}

Devices::CameraList camera_list(const std::optional<std::string>& query_output,
                                const std::optional<std::string>& fallback_output) {
  // No query output gives "[]" with the failure message, and output listing cameras is passed on
  // trimmed. Otherwise the fallback's trimmed output is used, or "[]" with the no-camera message
  // when the fallback could not run.
  if (!query_output) return {"[]", "获取摄像头设备失败"};
  if (!camera_query_needs_fallback(query_output)) {
    return {std::string(trim(kelvox::utf8_lossy(*query_output))), std::nullopt};
  }
  if (!fallback_output) return {"[]", "没有检测到摄像头设备"};
  return {std::string(trim(kelvox::utf8_lossy(*fallback_output))), std::nullopt};
}

std::string camera_device_id(std::string_view instance_id, std::size_t position) {
  if (instance_id.empty()) return "camera_" + std::to_string(position);
  std::string id(instance_id);
  for (char& c : id) {
    // Works byte by byte, so each byte of a non-ASCII UTF-8 character becomes its own "_". For
    // example, "USB\VID_1&PID_2" becomes "USB_VID_1_PID_2", as the scripts' -replace gives for
    // ASCII ids.
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!keep) c = '_';
  }
  return id;
}

// Tries Get-CimInstance, then Get-WmiObject if that throws, then Get-PnpDevice for devices with
// status OK when the first query found none. Ids use a 0-based camera_N while default labels use a
// 1-based number, because $i is incremented between the two.
const std::string_view kCameraQueryScript = R"ps(
$ErrorActionPreference = 'SilentlyContinue'
$cams = @()
try {
  $cams = @(Get-CimInstance -ClassName Win32_PnPEntity -ErrorAction SilentlyContinue | Where-Object { $_.PNPClass -eq 'Camera' } | Select-Object Name, DeviceID, PNPDeviceID)
} catch {
  $cams = @(Get-WmiObject Win32_PnPEntity -ErrorAction SilentlyContinue | Where-Object { $_.PNPClass -eq 'Camera' } | Select-Object Name, DeviceID, PNPDeviceID)
}
if ($cams.Count -eq 0) {
  $cams = @(Get-PnpDevice -Class Camera -ErrorAction SilentlyContinue | Where-Object { $_.Status -eq 'OK' } | Select-Object @{n='Name';e={$_.FriendlyName}}, @{n='DeviceID';e={$_.InstanceId}}, @{n='PNPDeviceID';e={$_.InstanceId}})
}
if ($cams.Count -gt 0) {
  $i = 0
  $list = foreach ($c in $cams) {
    $id = if ($c.DeviceID) { $c.DeviceID -replace '[^a-zA-Z0-9_]', '_' } else { "camera_$i" }
    $i++
    $label = if ($c.Name) { $c.Name } else { "摄像头 $i" }
    [PSCustomObject]@{ deviceId = $id; label = $label; kind = 'videoinput' }
  }
  $list | ConvertTo-Json -Compress
} else { '[]' }
)ps";

// Queries WMI directly, also accepting the Image device class, and prints the same deviceId, label
// and kind objects as the query script.
const std::string_view kCameraFallbackScript = R"ps(
Add-Type -AssemblyName System.Drawing
$cams = @()
try {
  $searcher = New-Object System.Management.ManagementObjectSearcher("SELECT * FROM Win32_PnPEntity WHERE (PNPClass = 'Camera' OR PNPClass = 'Image')")
  $cams = @($searcher.Get() | Select-Object Name, DeviceID, PNPClass)
} catch { $cams = @() }
if ($cams.Count -gt 0) {
  $i = 0
  $list = foreach ($c in $cams) {
    $id = if ($c.DeviceID) { $c.DeviceID -replace '[^a-zA-Z0-9_]', '_' } else { "camera_$i" }
    $i++
    $label = if ($c.Name) { $c.Name } else { "摄像头 $i" }
    [PSCustomObject]@{ deviceId = $id; label = $label; kind = 'videoinput' }
  }
  $list | ConvertTo-Json -Compress
} else { '[]' }
)ps";

}  // namespace kelvox::platform::windows
