// The task commands in builds whose HTTP transport is not written yet (the
// Windows build until its WinHTTP transport lands): every call answers the
// client-construction failure, so the page sees a clear rejection.
#include "net/net_commands.hpp"
#include "net/net_texts.hpp"

namespace kelvox::net {
namespace {

constexpr std::string_view kNoTransport = "no HTTP transport in this build";

Answer unavailable() { return fail(std::string(texts::kClientBuildFailed) + std::string(kNoTransport)); }

}  // namespace

Answer proxy_http_request(const RelayArgs&, const CallContext&) { return unavailable(); }
Answer upload_single_file_to_qiniu(const UploadFileArgs&, const CallContext&) { return unavailable(); }
Answer upload_recording_folder_to_qiniu(const UploadFolderArgs&, const CallContext&) { return unavailable(); }

}  // namespace kelvox::net
