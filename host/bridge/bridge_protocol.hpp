#pragma once
// The host bridge's wire format. The page calls window.__HOST__.invoke(name,
// args); the injected script posts one JSON text {token, name, args} and
// receives one JSON text back:
//   {"ok":true,"value":ANSWER} or {"ok":false,"error":TEXT}
// and resolves or rejects its promise with ANSWER or TEXT. Two transports
// carry it: a script message handler that answers each message (WebKitGTK),
// or messages posted both ways (the Windows webview), where the call carries
// a number `id` and the host posts back {"id":N,"reply":TEXT}.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace kelvox::bridge {

inline constexpr std::string_view kHandlerName = "kelvoxHost";

struct Request {
  std::string token;
  std::string name;
  nlohmann::json args;
  std::uint64_t id = 0;  // posted-message transport: the call's number (0 when absent)
};

enum class Transport { ScriptHandler, PostedMessages };

// Parses a posted message; fails with the rejection text on malformed input.
Result<Request> parse_request(std::string_view text);

std::string reply_value(const nlohmann::ordered_json& value);
std::string reply_error(std::string_view text);

// The document-start script that defines window.__HOST__ in our top frame.
// `token` is the per-process secret that marks calls from that script; the
// posted-message script also stays out of any page not on `origin`.
std::string bridge_script(std::string_view token, Transport transport = Transport::ScriptHandler,
                          std::string_view origin = {});

// The message the host posts back for call `id` (posted-message transport).
std::string posted_reply(std::uint64_t id, std::string_view reply_text);

// A fresh random token (128 bits, hex).
std::string new_token();

inline constexpr std::string_view kRefusedOrigin = "host bridge refused: the page is not the application's own";

}  // namespace kelvox::bridge
