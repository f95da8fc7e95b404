#pragma once
// Writes a whole file with the system's own calls (used where the C library's
// descriptors do not speak the system's paths, i.e. on Windows).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace kelvox {

struct FileWriteFailure {
  bool opened = false;  // false: the file could not be created; true: writing failed
  int code = 0;         // the system's error code, for os_error_text
};

// Creates or truncates `path` and writes `data`; nothing on success.
std::optional<FileWriteFailure> write_whole_file(const std::filesystem::path& path,
                                                 const std::vector<std::uint8_t>& data);

}  // namespace kelvox
