#include "commands/dispatcher.hpp"

#include <array>
#include <condition_variable>
#include <future>
#include <mutex>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "commands/args.hpp"
#include "commands/device_commands.hpp"
#include "commands/log_commands.hpp"
#include "commands/recording.hpp"
#include "commands/system_commands.hpp"
#include "log/log_writer.hpp"
#include "net/net_commands.hpp"

namespace kelvox::commands {
namespace {

using OJson = nlohmann::ordered_json;
// Decoding happens before anything runs; a decoded call is a ready-to-run thunk.
using Prepared = Result<std::function<Answer()>>;
using Prepare = Prepared (*)(const ArgReader&, Services&);

struct Command {
  std::string_view name;
  Mode mode;
  Prepare prepare;
};

template <class F>
Prepared ready(F&& f) {
  return std::function<Answer()>(std::forward<F>(f));
}

#define KV_TRY(var, expr)                 \
  auto var = (expr);                      \
  if (!var) return fail(var.error())

Prepared prep_greet(const ArgReader& a, Services&) {
  KV_TRY(name, a.text("name"));
  return ready([name = std::move(name).value()]() -> Answer { return OJson(greet(name)); });
}

Prepared prep_version(const ArgReader&, Services&) {
  return ready([]() -> Answer { return OJson(get_app_version()); });
}

Prepared prep_system_info(const ArgReader&, Services& s) {
  return ready([&s]() -> Answer { return get_system_info(*s.platform.probe); });
}

Prepared prep_check_network(const ArgReader&, Services& s) {
  return ready([&s]() -> Answer { return check_network(s.network_probe, s.network_timeout); });
}

Prepared prep_get_log_dir(const ArgReader&, Services&) {
  return ready([]() -> Answer { return OJson(get_log_dir()); });
}

Prepared prep_write_client_log(const ArgReader& a, Services&) {
  KV_TRY(level, a.text("level"));
  KV_TRY(module, a.optional_text("module"));
  KV_TRY(message, a.text("message"));
  return ready([level = std::move(level).value(), module = std::move(module).value(),
                message = std::move(message).value()]() -> Answer {
    write_client_log(level, module, message);
    return OJson(nullptr);
  });
}

Prepared prep_read_today_log(const ArgReader& a, Services&) {
  KV_TRY(max_bytes, a.optional_u64("maxBytes"));
  return ready([m = max_bytes.value()]() -> Answer { return OJson(read_today_log(m)); });
}

Prepared prep_open_log_dir(const ArgReader&, Services& s) {
  return ready([&s]() -> Answer {
    auto opened = open_log_dir(*s.platform.opener);
    if (!opened) return fail(opened.error());
    return OJson(nullptr);
  });
}

Prepared prep_cleanup_logs(const ArgReader& a, Services&) {
  KV_TRY(keep_days, a.optional_u32("keepDays"));
  return ready([k = keep_days.value()]() -> Answer { return OJson(cleanup_logs(k)); });
}

Prepared prep_save_recording(const ArgReader& a, Services&) {
  KV_TRY(file_name, a.text("fileName"));
  KV_TRY(data, a.bytes("data"));
  KV_TRY(recording_type, a.text("recordingType"));
  auto shared = std::make_shared<std::vector<std::uint8_t>>(std::move(data).value());
  return ready([file_name = std::move(file_name).value(), shared,
                recording_type = std::move(recording_type).value()]() -> Answer {
    auto saved = save_recording(file_name, *shared, recording_type);
    if (!saved) return fail(saved.error());
    return to_json(saved.value());
  });
}

Prepared prep_audio_devices(const ArgReader&, Services& s) {
  return ready([&s]() -> Answer { return get_audio_devices(*s.platform.devices); });
}

Prepared prep_video_devices(const ArgReader&, Services& s) {
  return ready([&s]() -> Answer { return get_video_devices(*s.platform.devices); });
}

Prepared prep_set_input(const ArgReader& a, Services& s) {
  KV_TRY(id, a.text("deviceId"));
  return ready([&s, id = std::move(id).value()]() -> Answer { return set_audio_input_device(*s.platform.devices, id); });
}

Prepared prep_set_output(const ArgReader& a, Services& s) {
  KV_TRY(id, a.text("deviceId"));
  return ready(
      [&s, id = std::move(id).value()]() -> Answer { return set_audio_output_device(*s.platform.devices, id); });
}

Prepared prep_relay(const ArgReader& a, Services&) {
  net::RelayArgs args;
  KV_TRY(url, a.text("url"));
  KV_TRY(method, a.text("method"));
  KV_TRY(headers, a.optional_text_map("headers"));
  KV_TRY(body, a.optional_text("body"));
  KV_TRY(timeout, a.optional_u64("timeoutSecs"));
  args.url = std::move(url).value();
  args.method = std::move(method).value();
  args.headers = std::move(headers).value();
  args.body = std::move(body).value();
  args.timeoutSecs = timeout.value();
  return ready([args = std::move(args)]() -> Answer { return net::proxy_http_request(args); });
}

Prepared prep_upload_file(const ArgReader& a, Services&) {
  net::UploadFileArgs args;
  KV_TRY(file_path, a.text("filePath"));
  KV_TRY(access_key, a.text("accessKey"));
  KV_TRY(secret_key, a.text("secretKey"));
  KV_TRY(bucket, a.text("bucket"));
  KV_TRY(upload_host, a.optional_text("uploadHost"));
  KV_TRY(key_prefix, a.optional_text("keyPrefix"));
  args.filePath = std::move(file_path).value();
  args.accessKey = std::move(access_key).value();
  args.secretKey = std::move(secret_key).value();
  args.bucket = std::move(bucket).value();
  args.uploadHost = std::move(upload_host).value();
  args.keyPrefix = std::move(key_prefix).value();
  return ready([args = std::move(args)]() -> Answer { return net::upload_single_file_to_qiniu(args); });
}

Prepared prep_upload_folder(const ArgReader& a, Services&) {
  net::UploadFolderArgs args;
  KV_TRY(dir, a.text("localDirectory"));
  KV_TRY(access_key, a.text("accessKey"));
  KV_TRY(secret_key, a.text("secretKey"));
  KV_TRY(bucket, a.text("bucket"));
  KV_TRY(upload_host, a.optional_text("uploadHost"));
  KV_TRY(key_prefix, a.optional_text("keyPrefix"));
  args.localDirectory = std::move(dir).value();
  args.accessKey = std::move(access_key).value();
  args.secretKey = std::move(secret_key).value();
  args.bucket = std::move(bucket).value();
  args.uploadHost = std::move(upload_host).value();
  args.keyPrefix = std::move(key_prefix).value();
  return ready([args = std::move(args)]() -> Answer { return net::upload_recording_folder_to_qiniu(args); });
}

#undef KV_TRY

constexpr std::array<Command, 17> kCommands = {{
    {"greet", Mode::Sync, prep_greet},
    {"get_app_version", Mode::Sync, prep_version},
    {"get_system_info", Mode::Sync, prep_system_info},
    {"check_network", Mode::Sync, prep_check_network},
    {"get_log_dir", Mode::Sync, prep_get_log_dir},
    {"write_client_log", Mode::Sync, prep_write_client_log},
    {"read_today_log", Mode::Sync, prep_read_today_log},
    {"open_log_dir", Mode::Sync, prep_open_log_dir},
    {"cleanup_logs", Mode::Sync, prep_cleanup_logs},
    {"save_recording", Mode::Sync, prep_save_recording},
    {"get_audio_devices", Mode::Sync, prep_audio_devices},
    {"get_video_devices", Mode::Sync, prep_video_devices},
    {"set_audio_input_device", Mode::Sync, prep_set_input},
    {"set_audio_output_device", Mode::Sync, prep_set_output},
    {"proxy_http_request", Mode::Task, prep_relay},
    {"upload_single_file_to_qiniu", Mode::Task, prep_upload_file},
    {"upload_recording_folder_to_qiniu", Mode::Task, prep_upload_folder},
}};

const Command* find_command(std::string_view name) {
  for (const Command& c : kCommands)
    if (c.name == name) return &c;
  return nullptr;
}

// A command that throws is a crash of that command; the page still gets an answer.
Answer run_guarded(const std::function<Answer()>& thunk) {
  try {
    return thunk();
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
  for (const Command& c : kCommands) names.push_back(c.name);
  return names;
}

std::optional<Mode> Dispatcher::mode_of(std::string_view name) {
  const Command* c = find_command(name);
  if (c == nullptr) return std::nullopt;
  return c->mode;
}

void Dispatcher::invoke(std::string_view name, const nlohmann::json& args, Reply reply) {
  const Command* command = find_command(name);
  if (command == nullptr) {
    reply(fail(unknown_command_text(name)));
    return;
  }
  Prepared prepared = command->prepare(ArgReader(command->name, args), services_);
  if (!prepared) {
    reply(fail(prepared.error()));
    return;
  }
  if (command->mode == Mode::Sync) {
    reply(run_guarded(prepared.value()));
    return;
  }
  {
    std::lock_guard lock(pool_->mutex);
    ++pool_->running;
  }
  asio::post(pool_->pool, [this, thunk = std::move(prepared).value(), reply = std::move(reply)] {
    reply(run_guarded(thunk));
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
