// Windows headers in the order they need: windows.h (winsock2.h before it) first.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "core/app_paths.hpp"
#include "core/windows_text.hpp"
#include "platform/windows/windows_devices.hpp"
#include "platform/windows/windows_probe.hpp"

namespace kelvox::platform {
namespace {

constexpr std::string_view kOpenFailed = "failed to open: ";

// ShellExecuteW answers a value above 32 on success.
Done shell_open(const std::wstring& target, const std::wstring& parameters, const std::string& shown) {
  const auto rc = reinterpret_cast<INT_PTR>(::ShellExecuteW(
      nullptr, L"open", target.c_str(), parameters.empty() ? nullptr : parameters.c_str(), nullptr, SW_SHOWNORMAL));
  if (rc <= 32)
    return fail(std::string(kOpenFailed) + shown + ": " + os_error_text(static_cast<int>(::GetLastError())));
  return std::monostate{};
}

// Opens URLs and folders with the shell's handler. Which URLs may be opened
// is decided before this point, by the same allow-list on every system.
class ShellOpener final : public UrlOpener {
 public:
  Done open_url(const std::string& url) override { return shell_open(windows_text::widen(url), L"", url); }
  Done open_path(const std::filesystem::path& path) override {
    return shell_open(path.wstring(), L"", windows_text::narrow(path.wstring()));
  }
  Done reveal(const std::filesystem::path& path) override {
    return shell_open(L"explorer.exe", L"/select,\"" + path.wstring() + L"\"", windows_text::narrow(path.wstring()));
  }
};

}  // namespace

Platform native_platform() {
  return Platform{std::make_shared<windows::WindowsProbe>(), std::make_shared<windows::WindowsDevices>(),
                  std::make_shared<ShellOpener>()};
}

}  // namespace kelvox::platform
