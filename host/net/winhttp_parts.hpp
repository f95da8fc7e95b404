#pragma once
// Small WinHTTP pieces shared by the HTTP client seam and the update download.
// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <optional>
#include <string>

namespace kelvox::net {

// Closes a WinHTTP handle when it goes.
struct InternetHandle {
  HINTERNET handle = nullptr;
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET h) : handle(h) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (handle != nullptr) WinHttpCloseHandle(handle);
  }
};

// An absolute http(s) address, split the way WinHTTP connects to it.
struct Target {
  std::wstring host;
  INTERNET_PORT port = 0;
  bool secure = false;
  std::wstring path;  // path and query, no fragment
};

std::optional<Target> crack(const std::string& url, DWORD& error);

}  // namespace kelvox::net
