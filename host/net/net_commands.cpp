#include "net/net_commands.hpp"

// Placeholder until the relay and upload land: every call fails cleanly.
namespace kelvox::net {

Answer proxy_http_request(const RelayArgs&) { return fail("请求失败: relay not available in this build"); }
Answer upload_single_file_to_qiniu(const UploadFileArgs&) { return fail("upload not available in this build"); }
Answer upload_recording_folder_to_qiniu(const UploadFolderArgs&) { return fail("upload not available in this build"); }

}  // namespace kelvox::net
