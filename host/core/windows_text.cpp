/*
 * Converts between UTF-8 and UTF-16 with two calls each: one to size the output, then one to fill
 * it. On top of these conversions it reads the environment, the command line and the system's
 * error messages, handing them back as UTF-8 or as a path.
 */
#include "core/windows_text.hpp"

// Windows headers in the order they need: windows.h (winsock2.h before it) first.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdlib>

namespace kelvox::windows_text {

std::wstring widen(std::string_view utf8) {
  // The system rejects a zero input length, so empty text returns early.
  if (utf8.empty()) return {};
  // With no output buffer, the call answers the needed length in wide characters, and the string
  // is then filled at exactly that size.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  // Without WC_ERR_INVALID_CHARS the system writes U+FFFD for lone surrogates.
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

namespace {

// Every high surrogate (D800–DBFF) must be followed by a low one (DC00–DFFF), and a low one must
// never stand alone. For example, D800 followed by 'A' fails.
bool valid_utf16(std::wstring_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const wchar_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<EnvPath> local_app_data() {
  const wchar_t* value = ::_wgetenv(L"LOCALAPPDATA");
  if (value == nullptr) return std::nullopt;
  const std::wstring_view text(value);
  // The path keeps the raw wide text even when it is invalid; valid only flags this for the
  // caller.
  return EnvPath{std::filesystem::path(std::wstring(text)), valid_utf16(text)};
}

std::vector<std::string> command_line_args() {
  std::vector<std::string> out;
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (args == nullptr) return out;
  for (int i = 0; i < count; ++i) out.push_back(narrow(args[i]));
  ::LocalFree(args);
  return out;
}

std::string error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer itself, hence the pointer-to-pointer cast and the LocalFree
  // below; n counts wide characters.
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n != 0 ? std::wstring(buffer, n) : std::wstring(L"Unknown error");
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return narrow(text) + " (os error " + std::to_string(code) + ")";
}

}  // namespace kelvox::windows_text
