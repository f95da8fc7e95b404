#pragma once
// The host's update installer: checks the update endpoint, downloads the
// package for this target in the background (progress is read by polling),
// verifies its minisign signature against the built-in public key, and
// installs it the system's way (package_install.hpp).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "update/download.hpp"
#include "update/manifest.hpp"
#include "update/package_install.hpp"
#include "update/transport_rules.hpp"

namespace kelvox::update {

struct UpdaterConfig {
  std::string endpoint;
  std::string public_key;  // Base64 of the minisign public-key file
  std::string running_version;
  std::filesystem::path executable;    // the running program
  std::filesystem::path download_dir;  // where packages are kept until installed
  std::string target = current_target();
  std::string kind = std::string(current_installer_kind());
  std::filesystem::path installer{};  // Windows: empty means the system's msiexec.exe
  long check_timeout_ms = 10000;
  TransportRules transport{};
  DownloadLimits limits{};
};

enum class DownloadState { idle, downloading, ready, failed };

struct Progress {
  DownloadState state = DownloadState::idle;
  std::optional<std::uint64_t> content_length;
  std::uint64_t received = 0;
  std::string error;
};

class Updater {
 public:
  explicit Updater(UpdaterConfig config);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // The offer when the endpoint names a newer version for this target,
  // nullopt when there is none (204, or not newer).
  Result<std::optional<UpdateOffer>> check();
  // Starts downloading the checked offer on its own thread.
  Result<std::monostate> start_download();
  Progress progress() const;
  // Installs the downloaded and verified package (the copy verified, never
  // the downloaded name again).
  Result<std::monostate> install(const InstallHooks& hooks = {});

  // Test seam: runs once the package is verified, before it can be installed.
  std::function<void(const std::filesystem::path& downloaded)> after_verify;

  const UpdaterConfig& config() const { return config_; }

 private:
  struct Shared;
  UpdaterConfig config_;
  std::shared_ptr<Shared> shared_;
};

const char* state_name(DownloadState state);

}  // namespace kelvox::update
