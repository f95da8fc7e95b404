#include "commands/decode.hpp"

#include <array>

namespace kelvox::commands {
namespace {

#define KV_TAKE(target, expr)               \
  do {                                      \
    auto taken = (expr);                    \
    if (!taken) return fail(taken.error()); \
    target = std::move(taken).value();      \
  } while (false)

Result<CallArgs> no_args(const ArgReader&) { return CallArgs{NoArgs{}}; }

Result<CallArgs> greet(const ArgReader& a) {
  GreetArgs r;
  KV_TAKE(r.name, a.text("name"));
  return CallArgs{std::move(r)};
}

Result<CallArgs> client_log(const ArgReader& a) {
  ClientLogArgs r;
  KV_TAKE(r.level, a.text("level"));
  KV_TAKE(r.module, a.optional_text("module"));
  KV_TAKE(r.message, a.text("message"));
  return CallArgs{std::move(r)};
}

Result<CallArgs> tail(const ArgReader& a) {
  TailArgs r;
  KV_TAKE(r.maxBytes, a.optional_u64("maxBytes"));
  return CallArgs{r};
}

Result<CallArgs> cleanup(const ArgReader& a) {
  CleanupArgs r;
  KV_TAKE(r.keepDays, a.optional_u32("keepDays"));
  return CallArgs{r};
}

Result<CallArgs> save_recording(const ArgReader& a) {
  SaveRecordingArgs r;
  KV_TAKE(r.fileName, a.text("fileName"));
  KV_TAKE(r.data, a.bytes("data"));
  KV_TAKE(r.recordingType, a.text("recordingType"));
  return CallArgs{std::move(r)};
}

Result<CallArgs> device_id(const ArgReader& a) {
  DeviceIdArgs r;
  KV_TAKE(r.deviceId, a.text("deviceId"));
  return CallArgs{std::move(r)};
}

Result<CallArgs> relay(const ArgReader& a) {
  net::RelayArgs r;
  KV_TAKE(r.url, a.text("url"));
  KV_TAKE(r.method, a.text("method"));
  KV_TAKE(r.headers, a.optional_text_map("headers"));
  KV_TAKE(r.body, a.optional_text("body"));
  KV_TAKE(r.timeoutSecs, a.optional_u64("timeoutSecs"));
  return CallArgs{std::move(r)};
}

template <class Upload, auto Path>
Result<CallArgs> upload(const ArgReader& a, std::string_view path_key) {
  Upload r;
  KV_TAKE(r.*Path, a.text(path_key));
  KV_TAKE(r.accessKey, a.text("accessKey"));
  KV_TAKE(r.secretKey, a.text("secretKey"));
  KV_TAKE(r.bucket, a.text("bucket"));
  KV_TAKE(r.uploadHost, a.optional_text("uploadHost"));
  KV_TAKE(r.keyPrefix, a.optional_text("keyPrefix"));
  return CallArgs{std::move(r)};
}

Result<CallArgs> upload_file(const ArgReader& a) {
  return upload<net::UploadFileArgs, &net::UploadFileArgs::filePath>(a, "filePath");
}
Result<CallArgs> upload_folder(const ArgReader& a) {
  return upload<net::UploadFolderArgs, &net::UploadFolderArgs::localDirectory>(a, "localDirectory");
}

#undef KV_TAKE

constexpr std::array<CommandSpec, 17> kTable = {{
    {"greet", Mode::Sync, greet},
    {"get_app_version", Mode::Sync, no_args},
    {"get_system_info", Mode::Sync, no_args},
    {"check_network", Mode::Sync, no_args},
    {"get_log_dir", Mode::Sync, no_args},
    {"write_client_log", Mode::Sync, client_log},
    {"read_today_log", Mode::Sync, tail},
    {"open_log_dir", Mode::Sync, no_args},
    {"cleanup_logs", Mode::Sync, cleanup},
    {"save_recording", Mode::Sync, save_recording},
    {"get_audio_devices", Mode::Sync, no_args},
    {"get_video_devices", Mode::Sync, no_args},
    {"set_audio_input_device", Mode::Sync, device_id},
    {"set_audio_output_device", Mode::Sync, device_id},
    {"proxy_http_request", Mode::Task, relay},
    {"upload_single_file_to_qiniu", Mode::Task, upload_file},
    {"upload_recording_folder_to_qiniu", Mode::Task, upload_folder},
}};

}  // namespace

std::span<const CommandSpec> command_table() { return kTable; }

const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& c : kTable)
    if (c.name == name) return &c;
  return nullptr;
}

Result<CallArgs> decode_args(const CommandSpec& command, const nlohmann::json& args) {
  return command.decode(ArgReader(command.name, args));
}

}  // namespace kelvox::commands
