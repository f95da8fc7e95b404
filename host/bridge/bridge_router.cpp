/*
 * Decides, for each incoming message text, whether it is refused, answered by a facility at once
 * or on its own thread, or handed to the command dispatcher. Every outcome is reported through the
 * ReplySink tagged with the call's id.
 */
#include "bridge/bridge_router.hpp"

#include "bridge/bridge_protocol.hpp"

#include <thread>

namespace kelvox::bridge {
namespace {

// The update endpoint's read and the unpacking take seconds: never on the
// window's thread.
bool runs_off_window_thread(std::string_view name) { return name == "updater:check" || name == "updater:install"; }

}  // namespace

void route_message(std::string_view text, bool from_our_page, const RouteSetup& setup, FacilityTarget& target,
                   commands::Dispatcher& dispatcher, ReplySink reply) {
  // The id is read before any check so even a refusal reaches the waiting call; an unparsable
  // message has no id and is answered as 0.
  auto request = parse_request(text);
  const std::uint64_t id = request ? request.value().id : 0;
  // Only our own page, through the script we injected into it, gets answers.
  if (!from_our_page || (request && request.value().token != setup.token)) {
    reply(id, reply_error(kRefusedOrigin));
    return;
  }
  // Refusal is tested first, so a message from another page gets the refusal text even when it is
  // also malformed.
  if (!request) {
    reply(id, reply_error(request.error()));
    return;
  }
  Request& call = request.value();
  if (is_facility_name(call.name) && runs_off_window_thread(call.name)) {
    // The name, args and reply are moved into the thread because `request` ends when this function
    // returns; the thread is detached, so the reply comes later from that thread.
    std::thread([&target, id, name = std::move(call.name), args = std::move(call.args), reply = std::move(reply)] {
      const auto answer = call_facility(name, args, target);
      reply(id, answer ? reply_value(answer.value()) : reply_error(answer.error()));
    }).detach();
    return;
  }
  if (is_facility_name(call.name)) {
    const auto answer = call_facility(call.name, call.args, target);
    reply(id, answer ? reply_value(answer.value()) : reply_error(answer.error()));
    return;
  }
  // Only dispatcher commands pass through the optional argument rewrite; facility calls never do.
  nlohmann::json args =
      setup.rewrite_args != nullptr ? setup.rewrite_args(call.name, std::move(call.args)) : std::move(call.args);
  // The callback keeps the id so the answer is matched to its call whenever the dispatcher
  // completes it.
  dispatcher.invoke(call.name, args, [id, reply = std::move(reply)](commands::Answer answer) {
    reply(id, answer ? reply_value(answer.value()) : reply_error(answer.error()));
  });
}

}  // namespace kelvox::bridge
