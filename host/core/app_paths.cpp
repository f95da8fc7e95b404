#include "core/app_paths.hpp"

#include <cstdlib>

namespace kelvox {
namespace {

const char* env_text(const char* name) {
  const char* value = std::getenv(name);
  return (value != nullptr && *value != '\0') ? value : nullptr;
}

// Well-formed UTF-8 (the same rules as utf8_lossy), without building a copy.
bool valid_utf8(std::string_view in) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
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
      return false;
    }
    if (i + len > n) return false;
    for (size_t j = 1; j < len; ++j) {
      const unsigned char l = (j == 1) ? lo : 0x80, h = (j == 1) ? hi : 0xBF;
      if (s[i + j] < l || s[i + j] > h) return false;
    }
    i += len;
  }
  return true;
}

std::filesystem::path base_dir() {
  if (const char* local = std::getenv("LOCALAPPDATA"); local != nullptr) {
    if (valid_utf8(local)) return local;
    return ".";
  }
#ifndef _WIN32
  if (const char* xdg = env_text("XDG_DATA_HOME"); xdg != nullptr && valid_utf8(xdg)) return xdg;
  if (const char* home = env_text("HOME"); home != nullptr && valid_utf8(home)) {
    return std::filesystem::path(home) / ".local" / "share";
  }
#endif
  return ".";
}

}  // namespace

std::filesystem::path app_data_dir() { return base_dir() / kAppDirName; }

std::string log_dir_native() {
  std::string dir = base_dir().native();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  dir += kAppDirName;
  dir += "/logs";
  return dir;
}

std::filesystem::path log_dir() { return app_data_dir() / "logs"; }

std::string path_to_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::string utf8_lossy(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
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
      out += kReplacement;
      ++i;
      continue;
    }
    // Maximal subpart rule: one replacement per invalid prefix.
    size_t j = 1;
    bool good = true;
    for (; j < len; ++j) {
      if (i + j >= n) { good = false; break; }
      const unsigned char b = s[i + j];
      const unsigned char l = (j == 1) ? lo : 0x80, h = (j == 1) ? hi : 0xBF;
      if (b < l || b > h) { good = false; break; }
    }
    if (good) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      i += j;
    }
  }
  return out;
}

}  // namespace kelvox

#include <cstring>

namespace kelvox {

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace kelvox
