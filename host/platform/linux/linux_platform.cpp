/*
 * Builds the Linux platform from the system probe, the device enumerator and the xdg-open opener.
 */
#include <fcntl.h>

#include "platform/linux/linux_devices.hpp"
#include "platform/linux/linux_probe.hpp"
#include "platform/linux/xdg_opener.hpp"

namespace kelvox::platform {
Platform native_platform() {
  return Platform{std::make_shared<linux_os::LinuxProbe>(), std::make_shared<linux_os::LinuxDevices>(),
                  std::make_shared<linux_os::XdgOpener>()};
}

}  // namespace kelvox::platform
