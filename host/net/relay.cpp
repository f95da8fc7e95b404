// The HTTP relay: performs the page's request with the system's HTTP client
// and answers status, headers and body as text. Logs under "http".
#include "net/relay.hpp"

#include <algorithm>
#include <climits>

#include "core/app_paths.hpp"
#include "core/url_origin.hpp"
#include "log/log_writer.hpp"
#include "net/http_client.hpp"
#include "net/location.hpp"
#include "net/net_commands.hpp"
#include "net/net_texts.hpp"

namespace kelvox::net {
namespace relay {
namespace {

bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_visible_ascii_or_tab(unsigned char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t'; }

// What an error text may show of a caller's header name: printable ASCII only.
std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) out += (c >= 0x20 && c <= 0x7E) ? c : '?';
  return out;
}

}  // namespace

std::chrono::milliseconds timeout_for(std::optional<std::uint64_t> timeout_secs) {
  if (!timeout_secs) return kDefaultTimeout;
  if (*timeout_secs == 0) return std::chrono::milliseconds(1);  // HTTP clients read 0 as "no limit"
  constexpr std::uint64_t kMaxSecs = static_cast<std::uint64_t>(LONG_MAX / 1000);
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(*timeout_secs, kMaxSecs)));
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_relayed_method(std::string_view m) {
  return m == "GET" || m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE";
}

bool is_forwarded_header(std::string_view name) {
  const std::string lower = ascii_lower(name);
  return lower != "content-length" && lower != "connection" && lower != "host";
}

std::optional<std::string> refuse_url(std::string_view url) {
  const auto length = scheme_length(url);
  if (!length) return std::string(texts::kNoScheme);
  const std::string scheme = ascii_lower(url.substr(0, *length));
  if (scheme == "http" || scheme == "https") return std::nullopt;
  return std::string(texts::kSchemeRefused) + printable(scheme);
}

std::string loggable_url(std::string_view url) { return loggable_text(url.substr(0, url.find_first_of("?#"))); }

std::string loggable_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '\\') {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

bool is_credential_header(std::string_view name) {
  const std::string lower = ascii_lower(name);
  return lower == "token" || lower == "authorization" || lower == "cookie";
}

std::optional<std::string> refuse_redirect(std::string_view from, std::string_view to, const Reach& reach) {
  if (auto cause = refuse_url(to)) return cause;
  auto is_https = [](std::string_view url) { return ascii_lower(url.substr(0, 8)) == "https://"; };
  if (is_https(from) && !is_https(to)) return std::string(texts::kDowngradeRefused) + printable(to);
  return reach.refuse_relay(to);
}

std::optional<std::string> refuse_header(std::string_view name, std::string_view value) {
  if (name.empty()) return std::string(texts::kBadHeaderName) + "\"\"";
  for (const char c : name) {
    if (!is_token_char(static_cast<unsigned char>(c))) {
      return std::string(texts::kBadHeaderName) + "\"" + printable(name) + "\"";
    }
  }
  // CR, LF and other controls would split or corrupt the request head.
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F)
      return std::string(texts::kBadHeaderValue) + "\"" + printable(name) + "\"";
  }
  return std::nullopt;
}

std::map<std::string, std::string> answer_headers(const std::vector<ResponseHeader>& fields) {
  std::map<std::string, std::string> out;
  for (const ResponseHeader& field : fields) {
    // A field whose name is not an HTTP token is malformed; it is left out.
    bool token = !field.name.empty();
    for (const char c : field.name) token = token && is_token_char(static_cast<unsigned char>(c));
    if (!token) continue;
    bool visible = true;
    for (const char c : field.value) visible = visible && is_visible_ascii_or_tab(static_cast<unsigned char>(c));
    out[ascii_lower(field.name)] = visible ? field.value : std::string();
  }
  return out;
}

}  // namespace relay

namespace {

using Clock = std::chrono::steady_clock;

long long elapsed_ms(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

using HeaderMap = std::map<std::string, std::string>;

// The caller's headers as they are sent: the never-forwarded ones left out,
// the rest checked; an error is the cause of a send failure.
Result<std::vector<std::pair<std::string, std::string>>> forwarded_headers(const HeaderMap& headers) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : headers) {
    if (!relay::is_forwarded_header(name)) continue;
    if (auto cause = relay::refuse_header(name, value)) return fail(*cause);
    out.emplace_back(name, value);
  }
  return out;
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request a redirect leads to: a POST after 301/302/303, and anything after
// 303, continues as GET without its body (as browsers do); PUT, PATCH and
// DELETE keep their method and body otherwise.
void follow_method(long status, std::string& method, std::optional<std::string>& body) {
  if (status == 303 || (method == "POST" && (status == 301 || status == 302))) {
    method = "GET";
    body.reset();
  }
}

}  // namespace

// Redirects are followed here rather than by the HTTP client so every hop is
// checked: the target must be http(s) and within reach, https never drops to
// http, and credentials never travel to another origin.
Answer proxy_http_request(const RelayArgs& args, const CallContext& context) {
  ClientSettings settings;
  settings.thread_cached = true;
  auto client = make_http_client(settings);
  if (!client) return fail(std::string(texts::kClientBuildFailed) + client.error());
  const auto budget = relay::timeout_for(args.timeoutSecs);

  const auto start = Clock::now();
  const std::string method = relay::ascii_upper(args.method);
  // The address is logged without its query and with control characters
  // escaped: what the page sends can neither forge a line nor leak a token.
  const std::string logged_url = relay::loggable_url(args.url);
  log::info(texts::kHttpModule, "→ " + relay::loggable_text(method) + " " + logged_url);
  if (!relay::is_relayed_method(method)) return fail(std::string(texts::kUnsupportedMethod) + args.method);

  auto send_failed = [&](const std::string& cause) -> Answer {
    log::error(texts::kHttpModule, "✗ " + method + " " + logged_url + std::string(texts::kLogSendFailed) +
                                       std::to_string(elapsed_ms(start)) + "ms err=" + cause);
    return fail(std::string(texts::kRequestFailed) + cause);
  };
  auto read_failed = [&](long status, const std::string& cause) -> Answer {
    log::error(texts::kHttpModule, "✗ " + method + " " + logged_url + std::string(texts::kLogReadFailed) +
                                       std::to_string(status) + " err=" + cause);
    return fail(std::string(texts::kReadResponseFailed) + cause);
  };
  if (auto cause = relay::refuse_url(args.url)) return send_failed(*cause);
  if (auto cause = context.reach.refuse_relay(args.url)) return send_failed(*cause);

  HeaderMap headers = args.headers.value_or(HeaderMap{});
  ExchangeRequest request;
  request.url = args.url;
  request.method = method;
  request.body = args.body;
  ExchangeResult result;
  for (long hop = 0;; ++hop) {
    auto sent_headers = forwarded_headers(headers);
    if (!sent_headers) return send_failed(sent_headers.error());
    request.headers = std::move(sent_headers).value();
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (spent >= budget) {
      return send_failed(std::string(texts::kTimedOut) + std::to_string(spent.count()) + " milliseconds");
    }
    request.total_timeout = budget - spent;
    result = client.value()->exchange(request, context.stop);
    if (!result.head_received) return send_failed(result.cause);

    if (!result.completed || !is_redirect_status(result.status) || result.redirect_url.empty()) break;
    if (hop == kMaxRedirects) return read_failed(result.status, std::string(texts::kTooManyRedirects));
    const std::string next = result.redirect_url;
    if (auto cause = relay::refuse_redirect(request.url, next, context.reach)) return send_failed(*cause);
    if (!same_origin(request.url, next)) {
      std::erase_if(headers, [](const auto& h) { return relay::is_credential_header(h.first); });
    }
    follow_method(result.status, request.method, request.body);
    request.url = next;
  }
  if (!result.completed) return read_failed(result.status, result.cause);
  std::string body = utf8_lossy(result.body);
  const std::string line = "← " + method + " " + logged_url + " status=" + std::to_string(result.status) + " " +
                           std::to_string(elapsed_ms(start)) + "ms " + std::to_string(body.size()) + "B";
  if (result.status > 399) {
    log::warn(texts::kHttpModule, line);
  } else {
    log::info(texts::kHttpModule, line);
  }

  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  for (auto& [name, value] : relay::answer_headers(result.headers)) fields[name] = std::move(value);
  nlohmann::ordered_json answer;
  answer["body"] = std::move(body);
  answer["headers"] = std::move(fields);
  answer["ok"] = result.status >= 200 && result.status <= 299;
  answer["status"] = result.status;
  return answer;
}

}  // namespace kelvox::net
