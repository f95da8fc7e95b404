/*
 * Installs a downloaded .tar.gz update into a prefix laid out as prefix/versions/<version>/bin,
 * with prefix/current a relative symlink to the active version. install_package first sweeps
 * leftovers of interrupted installs. Next it has tar list the archive twice to vet member names,
 * types, count and unpacked size, then unpacks into a random staging folder, fsyncs the tree and
 * renames it into versions/. switch_current then replaces the current link through a temporary
 * link and rename. Each tar run goes through run_capture, which rewinds the shared archive
 * descriptor first, so one fd serves both listings and the unpack. prefix_of_executable and
 * relaunch_target map a running binary back onto this layout.
 */
#include "update/install_layout.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <vector>

#include "update/update_texts.hpp"

namespace kelvox::update {
namespace {

// Names carrying these prefixes are temporary and are removed at the start of each install.
constexpr std::string_view kStagingPrefix = ".staging-";
constexpr std::string_view kLinkPrefix = ".current-";

// Names staging folders and temporary links: two random_device values written one after the other
// in hex.
std::string random_suffix() {
  std::random_device rd;
  std::ostringstream s;
  s << std::hex << rd() << rd();
  return s.str();
}

// Runs a program (no shell) and collects its standard output; `input`, when
// given, is its standard input, read from its start.
Result<std::string> run_capture(const std::vector<std::string>& argv, int input = -1) {
  // Each tar run reads the descriptor to its end, and the child shares its offset, so it must be
  // rewound; lseek answers the new offset, so anything but 0 is a failure.
  if (input >= 0 && ::lseek(input, 0, SEEK_SET) != 0) return fail("the package cannot be read");
  int pipefd[2];
  if (::pipe(pipefd) != 0) return fail("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return fail("fork failed");
  }
  // Child: stdout goes to the pipe and stdin comes from the archive. If execvp fails, exit code
  // 127 reaches the parent as a non-zero status.
  if (pid == 0) {
    ::dup2(pipefd[1], STDOUT_FILENO);
    if (input >= 0) ::dup2(input, STDIN_FILENO);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  std::string out;
  std::array<char, 4096> buf{};
  ssize_t n = 0;
  while ((n = ::read(pipefd[0], buf.data(), buf.size())) > 0) out.append(buf.data(), static_cast<size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal is reported with status -1; the message uses argv[1], so callers
  // pass at least two arguments.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return fail(argv[0] + " " + argv[1] + " exited with status " +
                std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
  return out;
}

// Blank lines are dropped, so the plain and verbose tar listings pair up by index.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// Accepts only names, with an optional "./", whose first component is exactly version. For version
// 1.2.0, "1.2.0/bin/app" passes, while "1.2.0x/bin", "/1.2.0" and "1.2.0/../etc" fail.
bool safe_member(const std::string& name, std::string_view version) {
  if (name.empty() || name[0] == '/') return false;
  std::string_view rest(name);
  if (rest.substr(0, 2) == "./") rest.remove_prefix(2);
  const size_t slash = rest.find('/');
  if (rest.substr(0, slash) != version) return false;
  std::istringstream parts{std::string(rest)};
  // Components are compared whole, so a name such as "a..b" still passes.
  for (std::string part; std::getline(parts, part, '/');)
    if (part == "..") return false;
  return true;
}

// Writes a file's or folder's data (a folder: its entries) through to disk.
bool sync_path(const fs::path& path) {
  // O_NOFOLLOW makes a symlink at path fail the open, and so the sync.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Every file and folder below `root`, and `root` itself, written through.
bool sync_tree(const fs::path& root) {
  std::error_code ec;
  // Any iteration error ends the loop and fails the sync; root is synced last, after everything
  // below it.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!sync_path(it->path())) return false;
  }
  return !ec && sync_path(root);
}

// Errors are ignored: an entry that cannot be removed simply stays.
void remove_leftovers(const fs::path& dir, std::string_view prefix) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) fs::remove_all(entry.path(), ec);
}

}  // namespace

// Expects <prefix>/versions/<v>/bin/<exe>. weakly_canonical follows the current link, e.g.
// /opt/k/current/bin/app resolves to /opt/k/versions/1.2.0/bin/app, which gives /opt/k.
std::optional<fs::path> prefix_of_executable(const fs::path& executable) {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(executable, ec);
  if (ec) return std::nullopt;
  const fs::path bin = real.parent_path();
  const fs::path version = bin.parent_path();
  const fs::path versions = version.parent_path();
  if (bin.filename() != "bin" || versions.filename() != "versions") return std::nullopt;
  return versions.parent_path();
}

// Goes through current so a restart runs whatever version the link now names; otherwise, or when
// that file is missing, the running path is kept.
fs::path relaunch_target(const fs::path& running_executable) {
  if (auto prefix = prefix_of_executable(running_executable)) {
    const fs::path target = *prefix / "current" / "bin" / fs::weakly_canonical(running_executable).filename();
    std::error_code ec;
    if (fs::exists(target, ec)) return target;
  }
  return running_executable;
}

std::string current_version(const fs::path& prefix) {
  std::error_code ec;
  // Reads the link text without resolving it, so "versions/1.2.0" gives "1.2.0"; a missing link
  // gives an empty string.
  const fs::path target = fs::read_symlink(prefix / "current", ec);
  return ec ? std::string() : target.filename().string();
}

bool safe_version_name(std::string_view version) {
  // Limits names to 64 characters from [0-9A-Za-z.+-] with no leading dot and no "..", so a
  // version is one path component that cannot be "..", hidden or a staging name.
  if (version.empty() || version.size() > 64 || version.front() == '.') return false;
  for (char c : version)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
          c == '+'))
      return false;
  return version.find("..") == std::string_view::npos;
}

Result<std::monostate> check_archive(int archive_fd, std::string_view version, const ArchiveLimits& limits) {
  // Plain -t gives the exact member names. The verbose listing gives types and sizes, and
  // --numeric-owner keeps the owner a single uid/gid token so the size is the third field.
  auto names = run_capture({"tar", "-tzf", "-"}, archive_fd);
  if (!names) return fail(std::string(text::kBadPackage) + names.error());
  auto listing = run_capture({"tar", "--numeric-owner", "-tvzf", "-"}, archive_fd);
  if (!listing) return fail(std::string(text::kBadPackage) + listing.error());
  const auto n = split_lines(names.value());
  const auto l = split_lines(listing.value());
  // Both listings must have the same number of lines, because they are paired by index below.
  if (n.empty() || n.size() != l.size()) return fail(std::string(text::kBadPackage) + "the member list cannot be read");
  // A declared count or size can only tighten the built-in caps; when none is declared,
  // value_or(~0ull) leaves the cap as it is.
  const std::uint64_t max_members = std::min(ArchiveLimits::kMaxMembers, limits.declared_members.value_or(~0ull));
  const std::uint64_t max_bytes = std::min(ArchiveLimits::kMaxBytes, limits.declared_bytes.value_or(~0ull));
  if (n.size() > max_members)
    return fail(std::string(text::kBadPackage) + "more than " + std::to_string(max_members) + " members");
  std::uint64_t total = 0;
  for (size_t i = 0; i < n.size(); ++i) {
    // The first mode character is '-' for a regular file and 'd' for a folder; links, devices and
    // other types are rejected.
    const char type = l[i][0];
    if (type != '-' && type != 'd')
      return fail(std::string(text::kBadPackage) + "a member is not a plain file or folder: " + n[i]);
    if (!safe_member(n[i], version))
      return fail(std::string(text::kBadPackage) + "a member lies outside the version folder: " + n[i]);
    // "-rwxr-xr-x 0/0 1234 2026-12-01 10:00 name": the third field is the size.
    std::istringstream fields(l[i]);
    std::string mode, owner, size_text;
    fields >> mode >> owner >> size_text;
    char* end = nullptr;
    const unsigned long long size = std::strtoull(size_text.c_str(), &end, 10);
    if (size_text.empty() || *end != '\0')
      return fail(std::string(text::kBadPackage) + "the member list cannot be read");
    // The total is checked after each member, so the first member that pushes past the cap fails
    // the check.
    total += size;
    if (total > max_bytes)
      return fail(std::string(text::kBadPackage) + "it unpacks to more than " + std::to_string(max_bytes) + " bytes");
  }
  return std::monostate{};
}

Result<std::monostate> check_archive(const fs::path& archive, std::string_view version, const ArchiveLimits& limits) {
  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::string(text::kBadPackage) + "the package cannot be read");
  auto checked = check_archive(fd, version, limits);
  ::close(fd);
  return checked;
}

Result<std::monostate> switch_current(const fs::path& prefix, std::string_view version) {
  const fs::path link = prefix / "current";
  const fs::path temp = prefix / (".current-" + random_suffix());
  std::error_code ec;
  // The target is relative to prefix, e.g. "versions/1.2.0".
  fs::create_symlink(fs::path("versions") / std::string(version), temp, ec);
  if (ec) return fail(std::string(text::kInstallFailed) + "cannot create the link: " + ec.message());
  fs::rename(temp, link, ec);  // rename(2) replaces the old link atomically
  if (ec) {
    fs::remove(temp, ec);
    return fail(std::string(text::kInstallFailed) + "cannot switch the link");
  }
  // Syncing the prefix folder makes the renamed link itself reach the disk.
  if (!sync_path(prefix)) return fail(std::string(text::kInstallFailed) + "cannot write the switch to disk");
  return std::monostate{};
}

Result<std::monostate> install_package(int archive_fd, const fs::path& prefix, std::string_view version,
                                       const ArchiveLimits& limits, const InstallHooks& hooks) {
  auto step = [&](std::string_view name) {
    if (hooks.at_step) hooks.at_step(name);
  };
  // Checked before version is used in any path.
  if (!safe_version_name(version))
    return fail(std::string(text::kBadPackage) + "unusable version " + std::string(version));
  const fs::path versions = prefix / "versions";
  std::error_code ec;
  fs::create_directories(versions, ec);
  if (ec) return fail(std::string(text::kInstallFailed) + ec.message());
  // Runs before anything else, so staging folders and links left by an interrupted install are
  // removed even if this install then fails.
  remove_leftovers(versions, kStagingPrefix);
  remove_leftovers(prefix, kLinkPrefix);

  step("check");
  if (auto checked = check_archive(archive_fd, version, limits); !checked) return checked;
  const fs::path staging = versions / (std::string(kStagingPrefix) + random_suffix());
  fs::create_directory(staging, ec);
  if (ec) return fail(std::string(text::kInstallFailed) + ec.message());
  step("unpack");
  // Reads the same descriptor that check_archive listed, rewound by run_capture. --no-same-owner
  // gives the files to the installing user instead of the owners stored in the archive.
  auto unpacked = run_capture({"tar", "-xzf", "-", "-C", staging.string(), "--no-same-owner"}, archive_fd);
  const fs::path unpacked_dir = staging / std::string(version);
  if (!unpacked || !fs::is_directory(unpacked_dir / "bin", ec)) {
    fs::remove_all(staging, ec);
    return fail(std::string(text::kBadPackage) +
                (unpacked ? "no bin folder in " + std::string(version) : unpacked.error()));
  }

  const fs::path target = versions / std::string(version);
  // The folder that current already names is left untouched, and the fresh copy is discarded.
  if (current_version(prefix) == version) {
    fs::remove_all(staging, ec);
    return std::monostate{};  // already the version that starts
  }
  // The files reach the disk before anything can point at them.
  step("sync");
  if (!sync_tree(unpacked_dir)) {
    fs::remove_all(staging, ec);
    return fail(std::string(text::kInstallFailed) + "cannot write the files to disk");
  }
  step("move");
  // rename fails onto a non-empty folder, so any existing target is removed first.
  fs::remove_all(target, ec);  // a folder left by an install that never switched
  fs::rename(unpacked_dir, target, ec);
  fs::remove_all(staging, ec);
  // The rename's own error is not checked; the result is verified by finding target/bin, and
  // versions is synced so the rename is durable.
  if (!fs::is_directory(target / "bin", ec) || !sync_path(versions))
    return fail(std::string(text::kInstallFailed) + "cannot move the version folder");
  // Runs once the new version folder is in place, before the link changes.
  if (hooks.before_switch) hooks.before_switch();
  step("switch");
  auto switched = switch_current(prefix, version);
  if (switched) step("switched");
  return switched;
}

Result<std::monostate> install_package(const fs::path& archive, const fs::path& prefix, std::string_view version,
                                       const InstallHooks& hooks) {
  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::string(text::kBadPackage) + "the package cannot be read");
  // This overload uses the default limits, with no declared member count or size.
  auto installed = install_package(fd, prefix, version, ArchiveLimits{}, hooks);
  ::close(fd);
  return installed;
}

}  // namespace kelvox::update
