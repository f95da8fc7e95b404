/*
 * Adapts each command function to the common handler signature. A handler takes its record out of
 * the CallArgs variant with std::get, passes the record's fields and the context's services to the
 * command function, and wraps the outcome as an Answer. The type named in std::get must be the
 * record that the decoder in the same table row builds. Otherwise std::get throws
 * bad_variant_access, and the dispatcher's guard turns that into a failed answer. Plain results
 * are wrapped in ordered_json, and Result outcomes turn their error into fail.
 */
#include "commands/command_handlers.hpp"

#include "commands/device_commands.hpp"
#include "commands/log_commands.hpp"
#include "commands/recording.hpp"
#include "commands/system_commands.hpp"
#include "net/net_commands.hpp"

namespace kelvox::commands::handlers {
namespace {
using OJson = nlohmann::ordered_json;

// Handles commands that report only success or an error: the error text becomes a failure, and
// success answers JSON null.
Answer done(const Result<std::monostate>& outcome) {
  if (!outcome) return fail(outcome.error());
  return OJson(nullptr);
}
}  // namespace

Answer greet(CallArgs& call, const CommandContext&) { return OJson(commands::greet(std::get<GreetArgs>(call).name)); }
Answer get_app_version(CallArgs&, const CommandContext& c) { return OJson(c.services.app_version); }
Answer get_system_info(CallArgs&, const CommandContext& c) {
  // The platform services are held by pointer and dereferenced here, so each one must be non-null
  // in the Services the dispatcher was built with.
  return commands::get_system_info(*c.services.platform.probe);
}
Answer check_network(CallArgs&, const CommandContext& c) {
  return commands::check_network(c.services.network_probe, c.services.network_timeout);
}
Answer get_log_dir(CallArgs&, const CommandContext&) { return OJson(commands::get_log_dir()); }
// Writing a client log line has nothing to report, so the page always gets null back.
Answer write_client_log(CallArgs& call, const CommandContext&) {
  const auto& a = std::get<ClientLogArgs>(call);
  commands::write_client_log(a.level, a.module, a.message);
  return OJson(nullptr);
}
Answer read_today_log(CallArgs& call, const CommandContext&) {
  return OJson(commands::read_today_log(std::get<TailArgs>(call).maxBytes));
}
Answer open_log_dir(CallArgs&, const CommandContext& c) {
  return done(commands::open_log_dir(*c.services.platform.opener));
}
Answer cleanup_logs(CallArgs& call, const CommandContext&) {
  return OJson(commands::cleanup_logs(std::get<CleanupArgs>(call).keepDays));
}
// A failed save answers with its error text; a saved recording is converted with to_json.
Answer save_recording(CallArgs& call, const CommandContext&) {
  const auto& a = std::get<SaveRecordingArgs>(call);
  auto saved = commands::save_recording(a.fileName, a.data, a.recordingType);
  if (!saved) return fail(saved.error());
  return to_json(saved.value());
}
Answer get_audio_devices(CallArgs&, const CommandContext& c) {
  return commands::get_audio_devices(*c.services.platform.devices);
}
Answer get_video_devices(CallArgs&, const CommandContext& c) {
  return commands::get_video_devices(*c.services.platform.devices);
}
Answer set_audio_input_device(CallArgs& call, const CommandContext& c) {
  return commands::set_audio_input_device(*c.services.platform.devices, std::get<DeviceIdArgs>(call).deviceId);
}
Answer set_audio_output_device(CallArgs& call, const CommandContext& c) {
  return commands::set_audio_output_device(*c.services.platform.devices, std::get<DeviceIdArgs>(call).deviceId);
}
// The three transfer commands receive the context's transfers rather than the services; their
// table rows mark them Task, so they run on the dispatcher's pool.
Answer proxy_http_request(CallArgs& call, const CommandContext& c) {
  return net::proxy_http_request(std::get<net::RelayArgs>(call), c.transfers);
}
Answer upload_single_file_to_qiniu(CallArgs& call, const CommandContext& c) {
  return net::upload_single_file_to_qiniu(std::get<net::UploadFileArgs>(call), c.transfers);
}
Answer upload_recording_folder_to_qiniu(CallArgs& call, const CommandContext& c) {
  return net::upload_recording_folder_to_qiniu(std::get<net::UploadFolderArgs>(call), c.transfers);
}

}  // namespace kelvox::commands::handlers
