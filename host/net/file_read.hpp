#pragma once
// A whole file's bytes for an upload; the error is the system's description.
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace kelvox::net {

Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace kelvox::net
