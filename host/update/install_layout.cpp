#include "update/install_layout.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <random>
#include <sstream>
#include <vector>

#include "update/update_texts.hpp"

namespace kelvox::update {
namespace {

constexpr std::string_view kStagingPrefix = ".staging-";

std::string random_suffix() {
  std::random_device rd;
  std::ostringstream s;
  s << std::hex << rd() << rd();
  return s.str();
}

// Runs a program (no shell) and collects its standard output.
Result<std::string> run_capture(const std::vector<std::string>& argv) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return fail("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return fail("fork failed");
  }
  if (pid == 0) {
    ::dup2(pipefd[1], STDOUT_FILENO);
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
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return fail(argv[0] + " " + argv[1] + " exited with status " +
                std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
  return out;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

bool safe_member(const std::string& name, std::string_view version) {
  if (name.empty() || name[0] == '/') return false;
  std::string_view rest(name);
  if (rest.substr(0, 2) == "./") rest.remove_prefix(2);
  const size_t slash = rest.find('/');
  if (rest.substr(0, slash) != version) return false;
  std::istringstream parts{std::string(rest)};
  for (std::string part; std::getline(parts, part, '/');)
    if (part == "..") return false;
  return true;
}

}  // namespace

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
  const fs::path target = fs::read_symlink(prefix / "current", ec);
  return ec ? std::string() : target.filename().string();
}

bool safe_version_name(std::string_view version) {
  if (version.empty() || version.size() > 64 || version.front() == '.') return false;
  for (char c : version)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
          c == '+'))
      return false;
  return version.find("..") == std::string_view::npos;
}

Result<std::monostate> check_archive(const fs::path& archive, std::string_view version) {
  auto names = run_capture({"tar", "-tzf", archive.string()});
  if (!names) return fail(std::string(text::kBadPackage) + names.error());
  auto listing = run_capture({"tar", "-tvzf", archive.string()});
  if (!listing) return fail(std::string(text::kBadPackage) + listing.error());
  const auto n = split_lines(names.value());
  const auto l = split_lines(listing.value());
  if (n.empty() || n.size() != l.size()) return fail(std::string(text::kBadPackage) + "the member list cannot be read");
  for (size_t i = 0; i < n.size(); ++i) {
    const char type = l[i][0];
    if (type != '-' && type != 'd')
      return fail(std::string(text::kBadPackage) + "a member is not a plain file or folder: " + n[i]);
    if (!safe_member(n[i], version))
      return fail(std::string(text::kBadPackage) + "a member lies outside the version folder: " + n[i]);
  }
  return std::monostate{};
}

Result<std::monostate> switch_current(const fs::path& prefix, std::string_view version) {
  const fs::path link = prefix / "current";
  const fs::path temp = prefix / (".current-" + random_suffix());
  std::error_code ec;
  fs::create_symlink(fs::path("versions") / std::string(version), temp, ec);
  if (ec) return fail(std::string(text::kInstallFailed) + "cannot create the link: " + ec.message());
  fs::rename(temp, link, ec);  // rename(2) replaces the old link atomically
  if (ec) {
    fs::remove(temp, ec);
    return fail(std::string(text::kInstallFailed) + "cannot switch the link");
  }
  return std::monostate{};
}

Result<std::monostate> install_package(const fs::path& archive, const fs::path& prefix, std::string_view version,
                                       const InstallHooks& hooks) {
  if (!safe_version_name(version))
    return fail(std::string(text::kBadPackage) + "unusable version " + std::string(version));
  const fs::path versions = prefix / "versions";
  std::error_code ec;
  fs::create_directories(versions, ec);
  if (ec) return fail(std::string(text::kInstallFailed) + ec.message());
  for (const auto& entry : fs::directory_iterator(versions, ec))
    if (entry.path().filename().string().rfind(kStagingPrefix, 0) == 0) fs::remove_all(entry.path(), ec);

  if (auto checked = check_archive(archive, version); !checked) return checked;
  const fs::path staging = versions / (std::string(kStagingPrefix) + random_suffix());
  fs::create_directory(staging, ec);
  if (ec) return fail(std::string(text::kInstallFailed) + ec.message());
  auto unpacked = run_capture({"tar", "-xzf", archive.string(), "-C", staging.string(), "--no-same-owner"});
  const fs::path unpacked_dir = staging / std::string(version);
  if (!unpacked || !fs::is_directory(unpacked_dir / "bin", ec)) {
    fs::remove_all(staging, ec);
    return fail(std::string(text::kBadPackage) +
                (unpacked ? "no bin folder in " + std::string(version) : unpacked.error()));
  }

  const fs::path target = versions / std::string(version);
  if (current_version(prefix) == version) {
    fs::remove_all(staging, ec);
    return std::monostate{};  // already the version that starts
  }
  fs::remove_all(target, ec);  // a folder left by an install that never switched
  fs::rename(unpacked_dir, target, ec);
  fs::remove_all(staging, ec);
  if (!fs::is_directory(target / "bin", ec))
    return fail(std::string(text::kInstallFailed) + "cannot move the version folder");
  if (hooks.before_switch) hooks.before_switch();
  return switch_current(prefix, version);
}

}  // namespace kelvox::update
