#pragma once
// Whether a path lies inside a folder once `..`, `.` and symbolic links are
// resolved. The page may only hand the host paths inside the application data
// folder; this is the one place that decides it.
#include <filesystem>

#include "core/result.hpp"

namespace kelvox {

// The resolved form of `path` when it exists and lies in `root` (or is
// `root`); otherwise the cause. Both are resolved, so a link inside `root`
// that points outside is outside.
Result<std::filesystem::path> resolve_inside(const std::filesystem::path& path, const std::filesystem::path& root);

// The folder to show for `path`: the path itself when it is a folder, else
// the folder holding it; it must exist and lie in `root`.
Result<std::filesystem::path> folder_inside(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace kelvox
