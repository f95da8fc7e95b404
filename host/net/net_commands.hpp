#pragma once
// The three task commands: HTTP relay and object-storage upload. Each call
// blocks its (worker) thread until done; the dispatcher runs them on its pool
// and decodes the page's arguments into these records first.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "net/call_context.hpp"

namespace kelvox::net {

using Answer = Result<nlohmann::ordered_json>;

struct RelayArgs {
  std::string url;
  std::string method;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::optional<std::uint64_t> timeoutSecs;
};

struct UploadFileArgs {
  std::string filePath;
  std::string accessKey;
  std::string secretKey;
  std::string bucket;
  std::optional<std::string> uploadHost;
  std::optional<std::string> keyPrefix;
  // A token signed elsewhere; with it the keys are not used (and may be empty).
  std::optional<std::string> uploadToken;
};

struct UploadFolderArgs {
  std::string localDirectory;
  std::string accessKey;
  std::string secretKey;
  std::string bucket;
  std::optional<std::string> uploadHost;
  std::optional<std::string> keyPrefix;
  std::optional<std::string> uploadToken;
};

Answer proxy_http_request(const RelayArgs& args, const CallContext& context = {});
Answer upload_single_file_to_qiniu(const UploadFileArgs& args, const CallContext& context = {});
Answer upload_recording_folder_to_qiniu(const UploadFolderArgs& args, const CallContext& context = {});

}  // namespace kelvox::net
