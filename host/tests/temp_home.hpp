#pragma once
// Points LOCALAPPDATA at a fresh temporary folder for one test.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

namespace kelvox::testing {

class TempHome {
 public:
  TempHome() {
    std::random_device rd;
    root_ = std::filesystem::temp_directory_path() / ("kelvox-test-" + std::to_string(::getpid()) + "-" +
                                                      std::to_string(rd()));
    std::filesystem::create_directories(root_);
    if (const char* old = std::getenv("LOCALAPPDATA")) saved_ = old;
    ::setenv("LOCALAPPDATA", root_.c_str(), 1);
  }
  ~TempHome() {
    if (saved_) {
      ::setenv("LOCALAPPDATA", saved_->c_str(), 1);
    } else {
      ::unsetenv("LOCALAPPDATA");
    }
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path app_dir() const { return root_ / "oravia"; }
  std::filesystem::path logs() const { return root_ / "oravia" / "logs"; }

 private:
  std::filesystem::path root_;
  std::optional<std::string> saved_;
};

}  // namespace kelvox::testing
