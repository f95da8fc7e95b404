/*
 * Turns the page's JSON message text into a Request and builds the JSON texts the host sends back.
 * It also builds the script injected at document start, which gives the page
 * window.__HOST__.invoke. parse_request handles incoming text, and reply_value or reply_error
 * wraps an answer; on the posted-message transport, posted_reply wraps that text again with the
 * call's id. bridge_script fills the chosen transport's template with the handler name, the origin
 * and a token from new_token, and the router compares that token against each request's token.
 */
#include "bridge/bridge_protocol.hpp"

#include <array>
#include <cstdio>
#include <random>

#include "commands/args_json.hpp"

namespace kelvox::bridge {

// Any shape problem fails with one fixed text, so the page cannot tell which field was wrong;
// `args` is moved out of the parsed message rather than copied, so a large array is not
// duplicated.
Result<Request> parse_request(std::string_view text) {
  auto parsed = commands::parse_args_text(text);
  if (!parsed || !parsed.value().is_object()) return fail("host bridge: malformed message");
  nlohmann::json& message = parsed.value();
  const auto token = message.find("token");
  const auto name = message.find("name");
  if (token == message.end() || !token->is_string() || name == message.end() || !name->is_string()) {
    return fail("host bridge: malformed message");
  }
  Request r;
  r.token = token->get<std::string>();
  r.name = name->get<std::string>();
  // A present id must be a non-negative integer: -1, 1.5 or "7" fail the whole message, while an
  // absent id leaves 0.
  if (const auto id = message.find("id"); id != message.end()) {
    if (!id->is_number_unsigned()) return fail("host bridge: malformed message");
    r.id = id->get<std::uint64_t>();
  }
  const auto args = message.find("args");
  // Missing or null args become an empty object, so every command's reader sees an object.
  r.args = (args == message.end() || args->is_null()) ? nlohmann::json::object() : std::move(*args);
  return r;
}

std::string reply_value(const nlohmann::ordered_json& value) {
  nlohmann::ordered_json out;
  out["ok"] = true;
  out["value"] = value;
  // The replace handler substitutes invalid UTF-8 in strings instead of throwing, so a reply text
  // is produced; ordered_json keeps "ok" as the first key.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string reply_error(std::string_view text) {
  nlohmann::ordered_json out;
  out["ok"] = false;
  out["error"] = std::string(text);
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

// Posted-message bridge: it installs only in the top frame, only once, and only when the page's
// origin equals the substituted one. Each call gets a fresh id and waits in `pending` until a
// message with that id and a string reply arrives; unknown ids are dropped. The reply text is
// parsed a second time to reach ok, value or error.
constexpr std::string_view kPostedScript = R"js((function () {
  if (window.top !== window || window.__HOST__) return;
  if (location.origin !== "@ORIGIN@") return;
  var view = window.chrome && window.chrome.webview;
  if (!view) return;
  var token = "@TOKEN@";
  var pending = new Map();
  var next = 1;
  view.addEventListener("message", function (event) {
    var m = event.data;
    if (!m || typeof m.id !== "number" || typeof m.reply !== "string") return;
    var waiter = pending.get(m.id);
    if (!waiter) return;
    pending.delete(m.id);
    var r;
    try {
      r = JSON.parse(m.reply);
    } catch (e) {
      waiter.reject(String(e && e.message || e));
      return;
    }
    if (r.ok) waiter.resolve(r.value); else waiter.reject(r.error);
  });
  function invoke(name, args) {
    var id = next++;
    var text;
    try {
      text = JSON.stringify({ id: id, token: token, name: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message || e));
    }
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      view.postMessage(text);
    });
  }
  Object.defineProperty(window, "__HOST__", {
    value: Object.freeze({ invoke: invoke }),
    writable: false, configurable: false, enumerable: false
  });
})();
)js";

}  // namespace

// The reply text travels as a JSON string inside the outer object, which is why the script runs
// JSON.parse on m.reply.
std::string posted_reply(std::uint64_t id, std::string_view reply_text) {
  nlohmann::ordered_json out;
  out["id"] = id;
  out["reply"] = std::string(reply_text);
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Each placeholder is replaced at its first occurrence only; a placeholder absent from the chosen
// template (the handler name in the posted script, the origin in the handler script) leaves the
// script unchanged.
std::string bridge_script(std::string_view token, Transport transport, std::string_view origin) {
  std::string script = transport == Transport::PostedMessages ? std::string(kPostedScript) : R"js((function () {
  if (window.top !== window || window.__HOST__) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.@HANDLER@;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var token = "@TOKEN@";
  function invoke(name, args) {
    var text;
    try {
      text = JSON.stringify({ token: token, name: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message || e));
    }
    return post(text).then(function (reply) {
      var r = JSON.parse(reply);
      if (r.ok) return r.value;
      throw r.error;
    }, function (e) {
      throw String(e && e.message || e);
    });
  }
  Object.defineProperty(window, "__HOST__", {
    value: Object.freeze({ invoke: invoke }),
    writable: false, configurable: false, enumerable: false
  });
})();
)js";
  auto replace = [&script](std::string_view what, std::string_view with) {
    const size_t at = script.find(what);
    if (at != std::string::npos) script.replace(at, what.size(), with);
  };
  replace("@HANDLER@", kHandlerName);
  replace("@ORIGIN@", origin);
  replace("@TOKEN@", token);
  return script;
}

// Four 32-bit draws, each printed as eight hex digits, give 32 characters. Each snprintf writes
// nine bytes including its terminator, which the 33-byte array holds for the last draw at offset
// 24.
std::string new_token() {
  std::random_device device;
  std::array<char, 33> hex{};
  for (int i = 0; i < 4; ++i) std::snprintf(hex.data() + i * 8, 9, "%08x", static_cast<unsigned>(device()));
  return std::string(hex.data(), 32);
}

}  // namespace kelvox::bridge
