/*
 * Holds the fixed table of native commands and the lookups over it. find_command scans the rows by
 * exact name. decode_args hands the row's decoder an ArgReader that carries the command name and
 * the argument object. A row is what ties a decoder to the handler that reads its record, so both
 * must agree on the CallArgs alternative.
 */
#include "commands/command_table.hpp"

#include <array>

#include "commands/command_handlers.hpp"

namespace kelvox::commands {
namespace {

namespace d = decoders;
namespace h = handlers;

// The size must match the row count. With fewer rows, the trailing entries would be
// value-initialized with null function pointers. The last three rows are Task mode and run on the
// pool; the rest run on the caller's thread.
constexpr std::array<CommandSpec, 17> kTable = {{
    {"greet", Mode::Sync, d::greet, h::greet},
    {"get_app_version", Mode::Sync, d::no_args, h::get_app_version},
    {"get_system_info", Mode::Sync, d::no_args, h::get_system_info},
    {"check_network", Mode::Sync, d::no_args, h::check_network},
    {"get_log_dir", Mode::Sync, d::no_args, h::get_log_dir},
    {"write_client_log", Mode::Sync, d::client_log, h::write_client_log},
    {"read_today_log", Mode::Sync, d::tail, h::read_today_log},
    {"open_log_dir", Mode::Sync, d::no_args, h::open_log_dir},
    {"cleanup_logs", Mode::Sync, d::cleanup, h::cleanup_logs},
    {"save_recording", Mode::Sync, d::save_recording, h::save_recording},
    {"get_audio_devices", Mode::Sync, d::no_args, h::get_audio_devices},
    {"get_video_devices", Mode::Sync, d::no_args, h::get_video_devices},
    {"set_audio_input_device", Mode::Sync, d::device_id, h::set_audio_input_device},
    {"set_audio_output_device", Mode::Sync, d::device_id, h::set_audio_output_device},
    {"proxy_http_request", Mode::Task, d::relay, h::proxy_http_request},
    {"upload_single_file_to_qiniu", Mode::Task, d::upload_file, h::upload_single_file_to_qiniu},
    {"upload_recording_folder_to_qiniu", Mode::Task, d::upload_folder, h::upload_recording_folder_to_qiniu},
}};

}  // namespace

std::span<const CommandSpec> command_table() { return kTable; }

// A linear scan over 17 rows; a name differing only in case finds nothing, and a duplicated name
// would resolve to its first row.
const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& c : kTable)
    if (c.name == name) return &c;
  return nullptr;
}

// The ArgReader holds a view of the name and a reference to args, so it lives only as this
// temporary for the one decode call.
Result<CallArgs> decode_args(const CommandSpec& command, const nlohmann::json& args) {
  return command.decode(ArgReader(command.name, args));
}

}  // namespace kelvox::commands
