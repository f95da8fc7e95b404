#include "platform/linux/spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace kelvox::platform::linux_os {
namespace {

Result<pid_t> start(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The helper's chatter must not mix with our standard output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(argv[0] + ": " + std::strerror(rc));
  return pid;
}

}  // namespace

Result<std::monostate> run_and_wait(const std::vector<std::string>& argv) {
  auto pid = start(argv);
  if (!pid) return fail(pid.error());
  int status = 0;
  if (::waitpid(pid.value(), &status, 0) < 0) return fail(argv[0] + ": " + std::strerror(errno));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return fail(argv[0] + " exited with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
  }
  return std::monostate{};
}

void spawn_detached(const std::vector<std::string>& argv) {
  auto pid = start(argv);
  if (!pid) return;
  // Reap the child in the background so it never lingers as a zombie.
  std::thread([p = pid.value()] {
    int status = 0;
    ::waitpid(p, &status, 0);
  }).detach();
}

}  // namespace kelvox::platform::linux_os
