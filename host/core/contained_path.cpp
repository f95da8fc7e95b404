/*
 * Decides containment by resolving both the path and the root to canonical form, then comparing
 * their components in order. folder_inside builds on resolve_inside: it keeps the resolved path
 * when it is a folder, and otherwise resolves and checks the folder holding it.
 */
#include "core/contained_path.hpp"

#include <algorithm>

#include "core/app_paths.hpp"

namespace kelvox {
namespace fs = std::filesystem;

Result<fs::path> resolve_inside(const fs::path& path, const fs::path& root) {
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec) return fail("not found: " + path_to_text(path));
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return fail("outside the application data folder: " + path_to_text(path));
  // Component-wise, so "/data/oravia-evil" is not inside "/data/oravia".
  const auto [root_end, path_at] = std::mismatch(real_root.begin(), real_root.end(), real.begin(), real.end());
  // The root is contained only if every one of its components is matched. For the path /data/x
  // against the root /data/x/y, the comparison stops before y, so the path is refused.
  if (root_end != real_root.end()) return fail("outside the application data folder: " + path_to_text(path));
  (void)path_at;
  return real;
}

Result<fs::path> folder_inside(const fs::path& path, const fs::path& root) {
  auto real = resolve_inside(path, root);
  if (!real) return real;
  std::error_code ec;
  if (fs::is_directory(real.value(), ec)) return real;
  const fs::path parent = real.value().parent_path();
  // The parent goes through the same check, so a file at the root's top level still yields the
  // root itself.
  return resolve_inside(parent, root);
}

}  // namespace kelvox
