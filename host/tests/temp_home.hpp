/*
 * Gives each test a private, randomly named folder under the system temp directory and points
 * LOCALAPPDATA at it for the test's lifetime. The folder's app_dir and logs paths follow the
 * host's data layout. The destructor puts the previous LOCALAPPDATA back, or unsets it if there
 * was none, and then deletes the folder.
 */
#pragma once
// Points LOCALAPPDATA at a fresh temporary folder for one test.
#ifdef _WIN32
#include <process.h>
#include <stdlib.h>
#else
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

namespace kelvox::testing {

#ifdef _WIN32
// Wide text, as the host reads it.
inline void set_local_app_data(const std::filesystem::path& value) { ::_wputenv_s(L"LOCALAPPDATA", value.c_str()); }
inline void unset_local_app_data() { ::_wputenv_s(L"LOCALAPPDATA", L""); }
inline int process_id() { return ::_getpid(); }
#else
inline void set_local_app_data(const std::filesystem::path& value) { ::setenv("LOCALAPPDATA", value.c_str(), 1); }
inline void unset_local_app_data() { ::unsetenv("LOCALAPPDATA"); }
inline int process_id() { return static_cast<int>(::getpid()); }
#endif

class TempHome {
 public:
  TempHome() {
    std::random_device rd;
    root_ = std::filesystem::temp_directory_path() /
            ("kelvox-test-" + std::to_string(process_id()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(root_);
    // The old value is copied before set_local_app_data overwrites it, so the destructor can
    // restore it.
    if (const char* old = std::getenv("LOCALAPPDATA")) saved_ = old;
    set_local_app_data(root_);
  }
  ~TempHome() {
    if (saved_) {
      set_local_app_data(*saved_);
    } else {
      unset_local_app_data();
    }
    std::error_code ec;
    // Permissions are reset first so remove_all can enter folders a test made read-only. Errors go
    // to ec, which keeps the destructor from throwing.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& root() const { return root_; }
  // Only computes the paths. Nothing is created until the code under test writes there.
  std::filesystem::path app_dir() const { return root_ / "oravia"; }
  std::filesystem::path logs() const { return root_ / "oravia" / "logs"; }

 private:
  std::filesystem::path root_;
  std::optional<std::string> saved_;
};

}  // namespace kelvox::testing
