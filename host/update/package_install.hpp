#pragma once
// Installing a downloaded and verified package, the system's own way:
//   Linux    a gzip tar archive unpacked into the per-user install prefix
//            (install_layout.hpp);
//   Windows  an MSI package handed to the system's installer in passive mode
//            (progress shown, nothing asked, no restart of the machine).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace kelvox::update {

struct InstallHooks {
  // Linux: runs after the version's folder is in place and before `current`
  // switches.
  std::function<void()> before_switch;
  // Linux: runs as each step of the install begins ("check", "unpack",
  // "sync", "move", "switch", "synced"); a test ends the process there.
  std::function<void(std::string_view step)> at_step;
};

struct InstallRequest {
  std::filesystem::path package;     // downloaded and verified (Windows: kept open, shut to writers)
  int package_descriptor = -1;       // Linux: the verified, unnamed copy to install from
  std::filesystem::path executable;  // the running program
  std::string version;               // the version the package holds
  // Windows: the installer program; empty means the system's msiexec.exe.
  std::filesystem::path installer;
  // Linux: limits the signed comment declares for the unpacked package.
  std::optional<std::uint64_t> unpacked_bytes;
  std::optional<std::uint64_t> members;
};

// The name a package of `version` is downloaded under.
std::string package_file_name(std::string_view version);

Result<std::monostate> install_downloaded(const InstallRequest& request, const InstallHooks& hooks);

}  // namespace kelvox::update
