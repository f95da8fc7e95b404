#pragma once
// A whole file's bytes for an upload; the error is the system's description.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace kelvox::net {

Result<std::string> read_whole_file(const std::filesystem::path& path);

// A file as a check approved it: its resolved path and the identity of the
// file found there (device and inode; volume and file index on Windows).
struct CheckedFile {
  std::filesystem::path path;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// The regular file at `resolved` (not a link) and its identity.
Result<CheckedFile> identify_regular_file(const std::filesystem::path& resolved);

// Opens the checked path once, without following a link, and reads it only
// when it is still that same regular file: a file swapped or replaced by a
// link after the check is refused.
Result<std::string> read_checked_file(const CheckedFile& checked);

}  // namespace kelvox::net
