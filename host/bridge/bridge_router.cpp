#include "bridge/bridge_router.hpp"

#include "bridge/bridge_protocol.hpp"

namespace kelvox::bridge {

void route_message(std::string_view text, bool from_our_page, const RouteSetup& setup, FacilityTarget& target,
                   commands::Dispatcher& dispatcher, ReplySink reply) {
  auto request = parse_request(text);
  const std::uint64_t id = request ? request.value().id : 0;
  // Only our own page, through the script we injected into it, gets answers.
  if (!from_our_page || (request && request.value().token != setup.token)) {
    reply(id, reply_error(kRefusedOrigin));
    return;
  }
  if (!request) {
    reply(id, reply_error(request.error()));
    return;
  }
  Request& call = request.value();
  if (is_facility_name(call.name)) {
    const auto answer = call_facility(call.name, call.args, target);
    reply(id, answer ? reply_value(answer.value()) : reply_error(answer.error()));
    return;
  }
  nlohmann::json args =
      setup.rewrite_args != nullptr ? setup.rewrite_args(call.name, std::move(call.args)) : std::move(call.args);
  dispatcher.invoke(call.name, args, [id, reply = std::move(reply)](commands::Answer answer) {
    reply(id, answer ? reply_value(answer.value()) : reply_error(answer.error()));
  });
}

}  // namespace kelvox::bridge
