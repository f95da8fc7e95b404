// The Windows form of installing: the verified MSI package goes to the
// system's installer in passive mode (its progress shows, it asks nothing)
// and the host waits for it; the machine is never restarted by it.
#include <windows.h>

#include "core/windows_text.hpp"
#include "platform/windows/process_runner.hpp"
#include "update/package_install.hpp"
#include "update/update_texts.hpp"

namespace kelvox::update {
namespace {

// Exit codes of the system's installer that mean installed.
constexpr unsigned long kSuccess = 0;
constexpr unsigned long kSuccessRestartLater = 3010;  // ERROR_SUCCESS_REBOOT_REQUIRED
constexpr unsigned long kUserExit = 1602;             // ERROR_INSTALL_USEREXIT
constexpr unsigned long kAlreadyRunning = 1618;       // ERROR_INSTALL_ALREADY_RUNNING

std::filesystem::path system_installer() {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::filesystem::path(std::wstring(folder, length)) / L"msiexec.exe";
}

}  // namespace

std::string package_file_name(std::string_view version) { return "package-" + std::string(version) + ".msi"; }

Result<std::monostate> install_downloaded(const InstallRequest& request, const InstallHooks&) {
  const std::filesystem::path installer = request.installer.empty() ? system_installer() : request.installer;
  if (installer.empty()) return fail(std::string(text::kInstallerNotStarted) + "no system folder");
  // The installer reads a leading "/" as an option: hand it the package's
  // full Windows path (drive letter first).
  std::error_code ec;
  std::filesystem::path package = std::filesystem::absolute(request.package, ec);
  if (ec) package = request.package;
  package.make_preferred();
  const auto code = platform::windows::run_waiting(
      installer, {"/i", windows_text::narrow(package.wstring()), "/passive", "/norestart"});
  if (!code) {
    return fail(std::string(text::kInstallerNotStarted) + windows_text::narrow(installer.wstring()) + " (" +
                code.error() + ")");
  }
  switch (code.value()) {
    case kSuccess:
    case kSuccessRestartLater: return std::monostate{};
    case kUserExit: return fail(std::string(text::kInstallFailed) + std::string(text::kInstallerCancelled));
    case kAlreadyRunning: return fail(std::string(text::kInstallFailed) + std::string(text::kInstallerBusy));
    default: return fail(std::string(text::kInstallFailed) + text::installer_failed(code.value()));
  }
}

}  // namespace kelvox::update
