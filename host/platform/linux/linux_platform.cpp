#include <fcntl.h>

#include "platform/linux/linux_devices.hpp"
#include "platform/linux/linux_probe.hpp"
#include "platform/linux/spawn.hpp"

namespace kelvox::platform {
namespace {

// Opens URLs and folders with the desktop's handler (xdg-open).
class XdgOpener final : public UrlOpener {
 public:
  Done open_url(const std::string& url) override { return linux_os::run_and_wait({"xdg-open", url}); }
  Done open_path(const std::filesystem::path& path) override {
    return linux_os::run_and_wait({"xdg-open", path.string()});
  }
  // File managers differ in how they select a file; open its folder.
  Done reveal(const std::filesystem::path& path) override {
    return linux_os::run_and_wait({"xdg-open", path.parent_path().string()});
  }
};

}  // namespace

Platform native_platform() {
  return Platform{std::make_shared<linux_os::LinuxProbe>(), std::make_shared<linux_os::LinuxDevices>(),
                  std::make_shared<XdgOpener>()};
}

}  // namespace kelvox::platform
