/*
 * Names the connection type: the first up, named wired adapter wins at once, while an up wireless
 * one only counts if no such wired adapter follows.
 */
#include "platform/adapter_walk.hpp"

namespace kelvox::platform {

std::string network_type_from_adapters(const std::vector<Adapter>& adapters) {
  bool wireless_up = false;
  for (const Adapter& a : adapters) {
    if (!a.up) continue;
    if (a.kind == AdapterKind::Wireless) wireless_up = true;
    if (a.kind == AdapterKind::Ethernet && !a.friendly_name.empty()) return "有线 (" + a.friendly_name + ")";
  }
  return wireless_up ? "WiFi" : kNetworkUnknown;
}

}  // namespace kelvox::platform
