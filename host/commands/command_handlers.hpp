#pragma once
// The handler of each native command: takes the decoded arguments (the
// record its decoder built) and answers. Listed in command-table order.
#include "commands/decode.hpp"
#include "commands/services.hpp"

namespace kelvox::commands::handlers {

#define KELVOX_HANDLER(name) Answer name(CallArgs& call, const CommandContext& context)
KELVOX_HANDLER(greet);
KELVOX_HANDLER(get_app_version);
KELVOX_HANDLER(get_system_info);
KELVOX_HANDLER(check_network);
KELVOX_HANDLER(get_log_dir);
KELVOX_HANDLER(write_client_log);
KELVOX_HANDLER(read_today_log);
KELVOX_HANDLER(open_log_dir);
KELVOX_HANDLER(cleanup_logs);
KELVOX_HANDLER(save_recording);
KELVOX_HANDLER(get_audio_devices);
KELVOX_HANDLER(get_video_devices);
KELVOX_HANDLER(set_audio_input_device);
KELVOX_HANDLER(set_audio_output_device);
KELVOX_HANDLER(proxy_http_request);
KELVOX_HANDLER(upload_single_file_to_qiniu);
KELVOX_HANDLER(upload_recording_folder_to_qiniu);
#undef KELVOX_HANDLER

}  // namespace kelvox::commands::handlers
