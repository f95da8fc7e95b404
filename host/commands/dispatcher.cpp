/*
 * Runs commands by name. invoke looks up the row and decodes the arguments. A Sync command then
 * runs on the caller's thread and replies at once; a Task command is posted to a thread pool and
 * replies from a pool thread. Pool counts the tasks in flight under its mutex and signals idle
 * when the count reaches zero, which drain, shutdown and the destructor wait on. Once stop_ is
 * set, invoke drops new calls without replying and finished tasks drop their answers.
 */
#include "commands/dispatcher.hpp"

#include <condition_variable>
#include <future>
#include <mutex>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "log/log_writer.hpp"

namespace kelvox::commands {
namespace {

// A command that throws is a crash of that command; the page still gets an answer.
Answer run_guarded(const CommandSpec& command, CallArgs& call, const CommandContext& context) {
  try {
    return command.run(call, context);
  } catch (const std::exception& e) {
    // The message names this source file rather than the command; only std::exception subclasses
    // are caught, including a std::get mismatch in a handler.
    log::error(log::kHostModule, std::string("panic: ") + __FILE__ + ": " + e.what());
    return fail(std::string("command failed: ") + e.what());
  }
}

}  // namespace

// Kept behind a unique_ptr so the destructor can release it, leaving the mutex and counter alive
// for tasks that are still running.
struct Dispatcher::Pool {
  explicit Pool(std::size_t threads) : pool(threads) {}
  asio::thread_pool pool;
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;
};

std::string unknown_command_text(std::string_view name) { return "command " + std::string(name) + " not found"; }

// A pool of zero threads would never run a task, so a request for zero threads is raised to one.
Dispatcher::Dispatcher(Services services, std::size_t task_threads)
    : services_(std::move(services)),
      transfers_{services_.reach, &stop_},
      pool_(std::make_unique<Pool>(task_threads == 0 ? 1 : task_threads)) {}

Dispatcher::~Dispatcher() {
  if (stop_.stopped()) {
    std::unique_lock lock(pool_->mutex);
    // After shutdown timed out, tasks are still counted as running; the pool is leaked rather than
    // joined, because joining would block until they finish.
    if (pool_->running != 0) {
      // shutdown() gave up on these; joining would wait for them after all.
      lock.unlock();
      (void)pool_.release();
      return;
    }
  }
  // Without a stop, the destructor waits for every task and then joins the threads, so tasks can
  // still reply while destruction is underway.
  drain();
  pool_->pool.join();
}

std::vector<std::string_view> Dispatcher::command_names() {
  std::vector<std::string_view> names;
  for (const CommandSpec& c : command_table()) names.push_back(c.name);
  return names;
}

std::optional<Mode> Dispatcher::mode_of(std::string_view name) {
  const CommandSpec* c = find_command(name);
  if (c == nullptr) return std::nullopt;
  return c->mode;
}

void Dispatcher::invoke(std::string_view name, const nlohmann::json& args, Reply reply) {
  // After a stop the reply is never called, so anyone waiting on it would wait forever;
  // invoke_and_wait checks the stop first.
  if (stop_.stopped()) return;
  const CommandSpec* command = find_command(name);
  if (command == nullptr) {
    reply(fail(unknown_command_text(name)));
    return;
  }
  auto decoded = decode_args(*command, args);
  if (!decoded) {
    reply(fail(decoded.error()));
    return;
  }
  if (command->mode == Mode::Sync) {
    reply(run_guarded(*command, decoded.value(), CommandContext{services_, transfers_}));
    return;
  }
  {
    std::lock_guard lock(pool_->mutex);
    // Counted before posting, so a drain or shutdown that starts now still waits for this task.
    ++pool_->running;
  }
  // The task captures this, so the dispatcher must outlive it; the decoded record and the reply
  // are moved into the task.
  asio::post(pool_->pool, [this, command, call = std::move(decoded).value(), reply = std::move(reply)]() mutable {
    Answer answer = run_guarded(*command, call, CommandContext{services_, transfers_});
    if (!stop_.stopped()) reply(std::move(answer));  // nobody is listening any more
    std::lock_guard lock(pool_->mutex);
    if (--pool_->running == 0) pool_->idle.notify_all();
  });
}

// Blocks until the reply arrives, which for a Task comes from a pool thread. Calling this from the
// pool's only thread would therefore wait forever.
Answer Dispatcher::invoke_and_wait(std::string_view name, const nlohmann::json& args) {
  if (stop_.stopped()) return fail("the application is closing");
  std::promise<Answer> answer;
  auto future = answer.get_future();
  invoke(name, args, [&answer](Answer a) { answer.set_value(std::move(a)); });
  return future.get();
}

void Dispatcher::drain() {
  std::unique_lock lock(pool_->mutex);
  pool_->idle.wait(lock, [this] { return pool_->running == 0; });
}

// Returns true when every task finished within grace; false leaves them running, and the
// destructor then leaks the pool instead of joining.
bool Dispatcher::shutdown(std::chrono::milliseconds grace) {
  stop_.stop();
  std::unique_lock lock(pool_->mutex);
  return pool_->idle.wait_for(lock, grace, [this] { return pool_->running == 0; });
}

}  // namespace kelvox::commands
