#pragma once
// The host bridge's wire format. The page calls window.__HOST__.invoke(name,
// args); the injected script posts one JSON text {token, name, args} to the
// script message handler and receives one JSON text back:
//   {"ok":true,"value":ANSWER} or {"ok":false,"error":TEXT}
// and resolves or rejects its promise with ANSWER or TEXT.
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
};

// Parses a posted message; fails with the rejection text on malformed input.
Result<Request> parse_request(std::string_view text);

std::string reply_value(const nlohmann::ordered_json& value);
std::string reply_error(std::string_view text);

// The document-start script that defines window.__HOST__ in our top frame.
// `token` is the per-process secret that marks calls from that script.
std::string bridge_script(std::string_view token);

// A fresh random token (128 bits, hex).
std::string new_token();

inline constexpr std::string_view kRefusedOrigin = "host bridge refused: the page is not the application's own";

}  // namespace kelvox::bridge
