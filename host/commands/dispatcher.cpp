#include "commands/dispatcher.hpp"

#include <array>
#include <condition_variable>
#include <future>
#include <mutex>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "commands/decode.hpp"
#include "commands/device_commands.hpp"
#include "commands/log_commands.hpp"
#include "commands/recording.hpp"
#include "commands/system_commands.hpp"
#include "log/log_writer.hpp"
#include "net/net_commands.hpp"

namespace kelvox::commands {
namespace {

using OJson = nlohmann::ordered_json;

// Runs a decoded call; the argument record's type selects the command's
// family and the name picks within it.
Answer run(std::string_view name, CallArgs& call, Services& s) {
  if (auto* a = std::get_if<GreetArgs>(&call)) return OJson(greet(a->name));
  if (auto* a = std::get_if<ClientLogArgs>(&call)) {
    write_client_log(a->level, a->module, a->message);
    return OJson(nullptr);
  }
  if (auto* a = std::get_if<TailArgs>(&call)) return OJson(read_today_log(a->maxBytes));
  if (auto* a = std::get_if<CleanupArgs>(&call)) return OJson(cleanup_logs(a->keepDays));
  if (auto* a = std::get_if<SaveRecordingArgs>(&call)) {
    auto saved = save_recording(a->fileName, a->data, a->recordingType);
    if (!saved) return fail(saved.error());
    return to_json(saved.value());
  }
  if (auto* a = std::get_if<DeviceIdArgs>(&call)) {
    return name == "set_audio_input_device" ? set_audio_input_device(*s.platform.devices, a->deviceId)
                                            : set_audio_output_device(*s.platform.devices, a->deviceId);
  }
  if (auto* a = std::get_if<net::RelayArgs>(&call)) return net::proxy_http_request(*a);
  if (auto* a = std::get_if<net::UploadFileArgs>(&call)) return net::upload_single_file_to_qiniu(*a);
  if (auto* a = std::get_if<net::UploadFolderArgs>(&call)) return net::upload_recording_folder_to_qiniu(*a);
  // Commands without arguments.
  if (name == "get_app_version") return OJson(s.app_version);
  if (name == "get_system_info") return get_system_info(*s.platform.probe);
  if (name == "check_network") return check_network(s.network_probe, s.network_timeout);
  if (name == "get_log_dir") return OJson(get_log_dir());
  if (name == "open_log_dir") {
    auto opened = open_log_dir(*s.platform.opener);
    if (!opened) return fail(opened.error());
    return OJson(nullptr);
  }
  if (name == "get_audio_devices") return get_audio_devices(*s.platform.devices);
  if (name == "get_video_devices") return get_video_devices(*s.platform.devices);
  return fail(unknown_command_text(name));
}

// A command that throws is a crash of that command; the page still gets an answer.
Answer run_guarded(std::string_view name, CallArgs& call, Services& s) {
  try {
    return run(name, call, s);
  } catch (const std::exception& e) {
    log::error(log::kHostModule, std::string("panic: ") + __FILE__ + ": " + e.what());
    return fail(std::string("command failed: ") + e.what());
  }
}

}  // namespace

struct Dispatcher::Pool {
  explicit Pool(std::size_t threads) : pool(threads) {}
  asio::thread_pool pool;
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;
};

std::string unknown_command_text(std::string_view name) { return "command " + std::string(name) + " not found"; }

Dispatcher::Dispatcher(Services services, std::size_t task_threads)
    : services_(std::move(services)), pool_(std::make_unique<Pool>(task_threads == 0 ? 1 : task_threads)) {}

Dispatcher::~Dispatcher() {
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
    reply(run_guarded(command->name, decoded.value(), services_));
    return;
  }
  {
    std::lock_guard lock(pool_->mutex);
    ++pool_->running;
  }
  asio::post(pool_->pool, [this, command, call = std::move(decoded).value(), reply = std::move(reply)]() mutable {
    reply(run_guarded(command->name, call, services_));
    std::lock_guard lock(pool_->mutex);
    if (--pool_->running == 0) pool_->idle.notify_all();
  });
}

Answer Dispatcher::invoke_and_wait(std::string_view name, const nlohmann::json& args) {
  std::promise<Answer> answer;
  auto future = answer.get_future();
  invoke(name, args, [&answer](Answer a) { answer.set_value(std::move(a)); });
  return future.get();
}

void Dispatcher::drain() {
  std::unique_lock lock(pool_->mutex);
  pool_->idle.wait(lock, [this] { return pool_->running == 0; });
}

}  // namespace kelvox::commands
