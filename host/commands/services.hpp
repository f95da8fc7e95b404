#pragma once
// What the commands run with: the platform seam, the network probe address
// and what the caller's transfers may reach.
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "core/result.hpp"
#include "net/call_context.hpp"
#include "platform/platform.hpp"

namespace kelvox::commands {

using Answer = Result<nlohmann::ordered_json>;

struct Services {
  platform::Platform platform;
  std::string network_probe;  // "a.b.c.d:port"
  std::chrono::milliseconds network_timeout = std::chrono::seconds(5);
  // The command-line tool may reach anything; the window passes the page's reach.
  net::Reach reach = net::Reach::anywhere();
  std::string app_version = std::string(config::kVersion);  // answered by get_app_version
};

// What one call runs with: the services and its transfers' reach and stop flag.
struct CommandContext {
  Services& services;
  const net::CallContext& transfers;
};

}  // namespace kelvox::commands
