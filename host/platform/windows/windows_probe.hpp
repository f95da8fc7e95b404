#pragma once
// Windows sources of the machine facts: the version through RtlGetVersion,
// the product name from the registry, the battery through wmic and the
// adapter list through GetAdaptersAddresses.
#include <vector>

#include "platform/adapter_walk.hpp"
#include "platform/platform.hpp"

namespace kelvox::platform::windows {

// The system's adapters in its order; nullopt when the query fails or needs no buffer.
std::optional<std::vector<Adapter>> system_adapters();

class WindowsProbe final : public SystemProbe {
 public:
  OsSnapshot snapshot() override;
  std::string computer_type() override;
  std::string network_type() override;
  std::optional<std::string> windows_edition(const std::string& os_version) override;
  std::string decode_console_text(const std::string& bytes) override;
};

}  // namespace kelvox::platform::windows
