#pragma once
// Pieces of the HTTP relay that have rules of their own; exposed for tests.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/call_context.hpp"
#include "net/response_head.hpp"

namespace kelvox::net::relay {

inline constexpr std::chrono::seconds kDefaultTimeout{30};

// The whole-request time-out of a call: 30 s when absent. Zero means the
// request has no time at all (it fails at once), never "no limit".
std::chrono::milliseconds timeout_for(std::optional<std::uint64_t> timeout_secs);

// ASCII letters to capitals; other bytes unchanged.
std::string ascii_upper(std::string_view text);
std::string ascii_lower(std::string_view text);

// GET, POST, PUT, PATCH and DELETE are relayed; nothing else.
bool is_relayed_method(std::string_view upper_method);

// Headers the HTTP client writes itself and that are never forwarded.
bool is_forwarded_header(std::string_view name);

// Empty when the URL may be relayed; otherwise the cause of the refusal.
std::optional<std::string> refuse_url(std::string_view url);

// The URL as the log shows it: without its query and fragment (they may carry
// credentials), control characters and backslashes escaped as \xNN so a URL
// can never start or forge a log line.
std::string loggable_url(std::string_view url);
// Any text for the log with control characters and backslashes escaped.
std::string loggable_text(std::string_view text);

// Empty when a redirect from `from` to `to` may be followed: the target is
// http(s), within reach, and https never continues over plain http.
std::optional<std::string> refuse_redirect(std::string_view from, std::string_view to, const Reach& reach);

// Headers that carry the caller's identity (token, Authorization, Cookie):
// they never follow a request to another origin.
bool is_credential_header(std::string_view name);

// Empty when the header can be sent as it is; otherwise the cause.
std::optional<std::string> refuse_header(std::string_view name, std::string_view value);

// Response fields as the relay answers them: lower-case names in name order
// (fields whose name is not an HTTP token are left out),
// the last value of a repeated name, values with anything but visible ASCII
// or tab emptied.
std::map<std::string, std::string> answer_headers(const std::vector<ResponseHeader>& fields);

}  // namespace kelvox::net::relay
