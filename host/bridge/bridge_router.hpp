#pragma once
// Where a message from the page goes, the same on every system: refused unless
// it comes from our own page through our injected script (its token),
// "facility:operation" calls to the allow-listed facilities, everything else
// to the command dispatcher. The window code only carries the texts.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/facilities.hpp"
#include "commands/dispatcher.hpp"

namespace kelvox::bridge {

struct RouteSetup {
  std::string_view token;  // the per-process token of our injected script
  // Rewrites a call's arguments before it runs (the test build); may be null.
  nlohmann::json (*rewrite_args)(std::string_view command, nlohmann::json args) = nullptr;
};

// Receives the reply text for call `id` (0 when the message carried none):
// at once for refusals, malformed messages and quick facilities; later, on a
// dispatcher worker for task commands and on a thread of its own for the
// updater's check and install.
using ReplySink = std::function<void(std::uint64_t id, std::string reply)>;

void route_message(std::string_view text, bool from_our_page, const RouteSetup& setup, FacilityTarget& target,
                   commands::Dispatcher& dispatcher, ReplySink reply);

}  // namespace kelvox::bridge
