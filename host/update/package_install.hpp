#pragma once
// Installing a downloaded and verified package, the system's own way:
//   Linux    a gzip tar archive unpacked into the per-user install prefix
//            (install_layout.hpp);
//   Windows  an MSI package handed to the system's installer in passive mode
//            (progress shown, nothing asked, no restart of the machine).
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace kelvox::update {

struct InstallHooks {
  // Linux: runs after the version's folder is in place and before `current`
  // switches.
  std::function<void()> before_switch;
};

struct InstallRequest {
  std::filesystem::path package;     // downloaded and verified
  std::filesystem::path executable;  // the running program
  std::string version;               // the version the package holds
  // Windows: the installer program; empty means the system's msiexec.exe.
  std::filesystem::path installer;
};

// The name a package of `version` is downloaded under.
std::string package_file_name(std::string_view version);

Result<std::monostate> install_downloaded(const InstallRequest& request, const InstallHooks& hooks);

}  // namespace kelvox::update
