/*
 * Installs a downloaded package into the install prefix found from the running program's path. It
 * refuses when the program does not live in such a prefix.
 */
#include "update/install_layout.hpp"
#include "update/package_install.hpp"
#include "update/update_texts.hpp"

namespace kelvox::update {

std::string package_file_name(std::string_view version) { return "package-" + std::string(version) + ".tar.gz"; }

Result<std::monostate> install_downloaded(const InstallRequest& request, const InstallHooks& hooks) {
  const auto prefix = prefix_of_executable(request.executable);
  if (!prefix) return fail(std::string(text::kNotInstalled));
  // Without a descriptor the package is installed by path; otherwise the verified copy is used
  // with the signed size and member limits.
  if (request.package_descriptor < 0) return install_package(request.package, *prefix, request.version, hooks);
  return install_package(request.package_descriptor, *prefix, request.version,
                         ArchiveLimits{request.unpacked_bytes, request.members}, hooks);
}

}  // namespace kelvox::update
