// The fuzzer exercises decoding only: the command table's handlers are never
// called, so they stand in here without the platform, network and disk.
#include <cstdlib>

#include "commands/command_handlers.hpp"

namespace kelvox::commands::handlers {

#define KELVOX_STUB(name) \
  Answer name(CallArgs&, const CommandContext&) { std::abort(); }
KELVOX_STUB(greet)
KELVOX_STUB(get_app_version)
KELVOX_STUB(get_system_info)
KELVOX_STUB(check_network)
KELVOX_STUB(get_log_dir)
KELVOX_STUB(write_client_log)
KELVOX_STUB(read_today_log)
KELVOX_STUB(open_log_dir)
KELVOX_STUB(cleanup_logs)
KELVOX_STUB(save_recording)
KELVOX_STUB(get_audio_devices)
KELVOX_STUB(get_video_devices)
KELVOX_STUB(set_audio_input_device)
KELVOX_STUB(set_audio_output_device)
KELVOX_STUB(proxy_http_request)
KELVOX_STUB(upload_single_file_to_qiniu)
KELVOX_STUB(upload_recording_folder_to_qiniu)
#undef KELVOX_STUB

}  // namespace kelvox::commands::handlers
