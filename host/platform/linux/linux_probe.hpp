#pragma once
// Linux sources of the machine facts: OS release data, the power-supply class
// and the network interface list. The readers take their roots so tests can
// point them at fixture trees.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/adapter_walk.hpp"
#include "platform/platform.hpp"

namespace kelvox::platform::linux_os {

// PRETTY_NAME (else NAME) and VERSION_ID from an os-release file's text.
struct OsRelease {
  std::optional<std::string> pretty_name;
  std::optional<std::string> version_id;
};
OsRelease parse_os_release(const std::string& text);

// "笔记本" when a power supply of type Battery exists, "台式机" when the class
// can be listed but holds none, "未知" when it cannot be listed.
std::string computer_type_from_power_supply(const std::filesystem::path& power_supply_dir);

// Interfaces in index order: wireless when they have a "wireless" or "phy80211"
// entry, wired when their link type is Ethernet (1), up when operstate is "up".
std::vector<Adapter> adapters_from_sysfs(const std::filesystem::path& net_dir);

class LinuxProbe final : public SystemProbe {
 public:
  OsSnapshot snapshot() override;
  std::string computer_type() override;
  std::string network_type() override;
  std::optional<std::string> windows_edition(const std::string&) override { return std::nullopt; }
  std::string decode_console_text(const std::string& bytes) override;
};

}  // namespace kelvox::platform::linux_os
