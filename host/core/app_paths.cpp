/*
 * Locates the application's data and log folders from the environment, and turns paths, raw bytes
 * and OS error numbers into UTF-8 text. One strict UTF-8 scanner serves both the validity test and
 * the lossy decoder. The decoder keeps valid input as it is and puts one U+FFFD in place of each
 * maximal invalid sequence. The folder is recomputed on every call, so a changed environment takes
 * effect at the next use.
 */
#include "core/app_paths.hpp"

#include <cstdlib>

#ifdef _WIN32
#include "core/windows_text.hpp"
#endif

namespace kelvox {
namespace {

[[maybe_unused]] const char* env_text(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so the next fallback is tried.
  return (value != nullptr && *value != '\0') ? value : nullptr;
}

// Reads one UTF-8 sequence at s[i]. Answers its length when well formed;
// otherwise 0, with `invalid` set to the length of the maximal invalid prefix
// (the bytes one replacement character stands for).
size_t utf8_step(const unsigned char* s, size_t n, size_t i, size_t& invalid) {
  const unsigned char c = s[i];
  if (c < 0x80) return 1;
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // The ranges reject overlong forms (C0, C1, E0 followed by a byte below A0, F0 followed by a
  // byte below 90), surrogates (ED followed by a byte above 9F) and code points past U+10FFFF (F4
  // followed by a byte above 8F, and F5 and up).
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    invalid = 1;
    return 0;
  }
  for (size_t j = 1; j < len; ++j) {
    const unsigned char l = (j == 1) ? lo : 0x80, h = (j == 1) ? hi : 0xBF;
    if (i + j >= n || s[i + j] < l || s[i + j] > h) {
      // For example, E2 82 41 stops at j = 2, so E2 82 become one replacement and 41 is read next.
      // A sequence cut off by the end of the input is handled the same way.
      invalid = j;
      return 0;
    }
  }
  return len;
}

bool valid_utf8(std::string_view in) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  size_t invalid = 0;
  for (size_t i = 0; i < in.size();) {
    const size_t len = utf8_step(s, in.size(), i, invalid);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::filesystem::path base_dir() {
#ifdef _WIN32
  // Wide text: the ANSI code page cannot spell every user name.
  if (auto local = windows_text::local_app_data()) return local->valid ? local->path : ".";
  return ".";
#else
  if (const char* local = std::getenv("LOCALAPPDATA"); local != nullptr) {
    // A set LOCALAPPDATA that is not valid UTF-8 yields "." instead of falling through to
    // XDG_DATA_HOME or HOME.
    if (valid_utf8(local)) return local;
    return ".";
  }
  if (const char* xdg = env_text("XDG_DATA_HOME"); xdg != nullptr && valid_utf8(xdg)) return xdg;
  if (const char* home = env_text("HOME"); home != nullptr && valid_utf8(home)) {
    return std::filesystem::path(home) / ".local" / "share";
  }
  return ".";
#endif
}

}  // namespace

std::filesystem::path app_data_dir() { return base_dir() / kAppDirName; }

#ifndef _WIN32
std::string log_dir_native() {
  std::string dir = base_dir().native();
  // The result must match log_dir()'s text; the slash is added only when the base lacks one.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  dir += kAppDirName;
  dir += "/logs";
  return dir;
}
#endif

std::filesystem::path log_dir() { return app_data_dir() / "logs"; }

#ifdef _WIN32
std::string path_to_text(const std::filesystem::path& path) { return windows_text::narrow(path.native()); }
#else
std::string path_to_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }
#endif

std::string utf8_lossy(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  if (valid_utf8(in)) return std::string(in);  // the common case: one copy, no per-character appends
  std::string out;
  // This is only a starting size, since each replaced run grows to three bytes.
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  size_t invalid = 0;
  for (size_t i = 0; i < in.size();) {
    if (const size_t len = utf8_step(s, in.size(), i, invalid); len != 0) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      // invalid is always at least 1, so the loop always advances.
      i += invalid;
    }
  }
  return out;
}

}  // namespace kelvox

#include <cstring>

namespace kelvox {

#ifdef _WIN32
// Windows callers pass Win32 error codes (GetLastError, std::error_code values).
std::string os_error_text(int error_number) {
  return windows_text::error_text(static_cast<unsigned long>(error_number));
}
#else
std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}
#endif

}  // namespace kelvox

namespace kelvox {

std::string os_error_text(const std::error_code& error) {
#ifdef _WIN32
  // Only a system-category code holds a Win32 number; other categories, such as generic errno
  // values, use their own message.
  if (error.category() != std::system_category()) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
  }
#endif
  return os_error_text(error.value());
}

}  // namespace kelvox
