#pragma once
// The Linux form of installing: a per-user prefix holding one folder per
// version and a `current` link to the one that starts.
//
//   <prefix>/versions/<version>/bin/<program>
//   <prefix>/current -> versions/<version>
//
// An update package is a gzip tar archive holding one folder named after its
// version. Installing unpacks it into a staging folder beside the versions,
// moves it into place, then replaces `current` with rename(2), which is
// atomic: an install that fails or is killed before the switch leaves the old
// version starting.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "update/package_install.hpp"

namespace kelvox::update {

namespace fs = std::filesystem;

// The prefix an executable runs from (…/versions/<v>/bin/<program>), if any.
std::optional<fs::path> prefix_of_executable(const fs::path& executable);

// The program the relaunch starts: <prefix>/current/bin/<program> when the
// running executable lives in a prefix, else the running executable itself.
fs::path relaunch_target(const fs::path& running_executable);

// The version `current` points at ("" when there is no link).
std::string current_version(const fs::path& prefix);

// A version text safe as a folder name ("2.8.0", "2.8.0-rc.1").
bool safe_version_name(std::string_view version);

// What an archive may unpack to: never more than the hard caps, and never
// more than its signed comment declares.
struct ArchiveLimits {
  static constexpr std::uint64_t kMaxBytes = 1ull << 30;
  static constexpr std::uint64_t kMaxMembers = 10000;
  std::optional<std::uint64_t> declared_bytes;
  std::optional<std::uint64_t> declared_members;
};

// Lists the archive's members with tar (the archive read from the open
// descriptor, never by name) and refuses anything but plain files and
// folders inside one top folder named `version` (no absolute names, no "..",
// no links or devices), and more bytes or members than the limits allow.
Result<std::monostate> check_archive(int archive_fd, std::string_view version, const ArchiveLimits& limits = {});
Result<std::monostate> check_archive(const fs::path& archive, std::string_view version,
                                     const ArchiveLimits& limits = {});

// Unpacks, writes the files and folders through to disk, moves the version
// into place and switches `current` (the prefix written through again after
// the switch). Leftover staging folders and `.current-*` links of earlier
// interrupted installs are removed first.
Result<std::monostate> install_package(int archive_fd, const fs::path& prefix, std::string_view version,
                                       const ArchiveLimits& limits = {}, const InstallHooks& hooks = {});
Result<std::monostate> install_package(const fs::path& archive, const fs::path& prefix, std::string_view version,
                                       const InstallHooks& hooks = {});

// Points `current` at versions/<version> atomically.
Result<std::monostate> switch_current(const fs::path& prefix, std::string_view version);

}  // namespace kelvox::update
