#pragma once
#include <optional>
#include <string>

#include <kelvox/deploy_config.hpp>

namespace kelvox::net::upload {

// The form-upload address: the caller's (even when empty), else the deployed
// default, without trailing "/".
inline std::string upload_endpoint(const std::optional<std::string>& upload_host) {
  std::string endpoint = upload_host ? *upload_host : std::string(deploy::uploadHost);
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  return endpoint;
}

}  // namespace kelvox::net::upload
