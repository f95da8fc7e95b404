#pragma once
// The rule that names the machine's network connection from its adapter list.
#include <string>
#include <vector>

namespace kelvox::platform {

enum class AdapterKind { Ethernet, Wireless, Other };

struct Adapter {
  AdapterKind kind = AdapterKind::Other;
  bool up = false;
  std::string friendly_name;  // UTF-8
};

inline constexpr const char* kNetworkUnknown = "未知";

// Walks the adapters in the system's order, skipping those that are not up:
// the first wired adapter with a name decides ("有线 (name)"); otherwise "WiFi"
// when a wireless adapter is up; otherwise "未知".
std::string network_type_from_adapters(const std::vector<Adapter>& adapters);

}  // namespace kelvox::platform
