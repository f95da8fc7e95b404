// Strict GB18030 decoding through the system's code page 54936. Systems
// without it (Wine) decode through GBK, its two-byte subset: the four-byte
// sequences then count as invalid and the caller falls back to lossy UTF-8.
#include <windows.h>

#include "core/windows_text.hpp"
#include "platform/windows/windows_logic.hpp"

namespace kelvox::platform::windows {

std::optional<std::string> decode_gb18030_strict(std::string_view bytes) {
  static const UINT kGb18030 = ::IsValidCodePage(54936) ? 54936 : 936;
  if (bytes.empty()) return std::string();
  const int n =
      ::MultiByteToWideChar(kGb18030, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (::MultiByteToWideChar(kGb18030, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                            n) != n) {
    return std::nullopt;
  }
  return kelvox::windows_text::narrow(wide);
}

}  // namespace kelvox::platform::windows
