#pragma once
// Machine information: version, greeting, system description, network check.
#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/platform.hpp"

namespace kelvox::commands {

std::string get_app_version();
std::string greet(const std::string& name);
nlohmann::ordered_json get_system_info(platform::SystemProbe& probe);

// A TCP connect to `address` ("a.b.c.d:port", an address literal) within `timeout`.
nlohmann::ordered_json check_network(std::string_view address,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace kelvox::commands
