#pragma once
// The command dispatcher: the native commands of the command table by exact
// name, their arguments decoded in declaration order, synchronous commands
// run on the caller's thread, task commands on a bounded worker pool.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_table.hpp"
#include "commands/services.hpp"
#include "net/transfer_stop.hpp"

namespace kelvox::commands {

using Reply = std::function<void(Answer)>;

// Task commands block their worker while they wait on the network, so the pool
// is sized for many transfers in flight (the page may start dozens at once),
// not for the number of cores.
inline constexpr std::size_t kDefaultTaskThreads = 64;

class Dispatcher {
 public:
  explicit Dispatcher(Services services, std::size_t task_threads = kDefaultTaskThreads);
  // Waits for the tasks still running (after shutdown(): only as long as it allowed).
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // The command names in table order.
  static std::vector<std::string_view> command_names();
  // The mode of a command; nothing for a name not in the table (exact case).
  static std::optional<Mode> mode_of(std::string_view name);

  // Runs a command. An unknown name or invalid arguments reply at once with
  // the error. A synchronous command replies before this returns; a task
  // command replies later from a worker thread. After shutdown() nothing
  // runs and nothing replies.
  void invoke(std::string_view name, const nlohmann::json& args, Reply reply);

  // Runs a command and waits for its answer (tools and tests).
  Answer invoke_and_wait(std::string_view name, const nlohmann::json& args);

  // Waits until every task started so far has replied.
  void drain();

  // The application is closing: transfers in flight are aborted, no further
  // answer is given, and this waits up to `grace` for the running tasks to
  // end. True when they all ended; false when some still run (the caller
  // then exits without waiting for them).
  bool shutdown(std::chrono::milliseconds grace);

 private:
  struct Pool;
  Services services_;
  net::TransferStop stop_;
  net::CallContext transfers_;
  std::unique_ptr<Pool> pool_;
};

// The rejection text for a name that is not a command.
std::string unknown_command_text(std::string_view name);

}  // namespace kelvox::commands
