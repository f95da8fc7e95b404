#pragma once
// Opens URLs and folders with the desktop's handler. The handler is started
// and left running: the caller (often the window's own thread) never waits
// for a browser or file manager.
#include <string>
#include <utility>

#include "platform/linux/spawn.hpp"
#include "platform/platform.hpp"

namespace kelvox::platform::linux_os {

class XdgOpener final : public UrlOpener {
 public:
  explicit XdgOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
  Done open_url(const std::string& url) override { return spawn_detached({program_, url}); }
  Done open_path(const std::filesystem::path& path) override { return spawn_detached({program_, path.string()}); }
  // File managers differ in how they select a file; a file shows its folder.
  Done reveal(const std::filesystem::path& path) override {
    std::error_code ec;
    const bool folder = std::filesystem::is_directory(path, ec);
    return spawn_detached({program_, (folder ? path : path.parent_path()).string()});
  }

 private:
  std::string program_;
};

}  // namespace kelvox::platform::linux_os
