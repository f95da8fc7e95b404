// The HTTP relay: performs the page's request with libcurl and answers status,
// headers and body as text. Every call builds its own handle and logs under "http".
#include "net/relay.hpp"

#include <algorithm>
#include <climits>

#include "core/app_paths.hpp"
#include "core/url_origin.hpp"
#include "log/log_writer.hpp"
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
  if (*timeout_secs == 0) return std::chrono::milliseconds(1);  // libcurl reads 0 as "no limit"
  constexpr std::uint64_t kMaxSecs = static_cast<std::uint64_t>(LONG_MAX / 1000);
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(*timeout_secs, kMaxSecs)));
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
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
  // RFC 3986 scheme: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) followed by ":".
  size_t i = 0;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (url.empty() || !alpha(url[0])) return std::string(texts::kNoScheme);
  while (i < url.size() && (alpha(url[i]) || (url[i] >= '0' && url[i] <= '9') || url[i] == '+' ||
                            url[i] == '-' || url[i] == '.')) {
    ++i;
  }
  if (i == url.size() || url[i] != ':') return std::string(texts::kNoScheme);
  const std::string scheme = ascii_lower(url.substr(0, i));
  if (scheme == "http" || scheme == "https") return std::nullopt;
  return std::string(texts::kSchemeRefused) + printable(scheme);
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
    if ((b < 0x20 && b != '\t') || b == 0x7F) return std::string(texts::kBadHeaderValue) + "\"" + printable(name) + "\"";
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

bool has_header(const HeaderMap& headers, std::string_view lower_name) {
  for (const auto& [name, value] : headers) {
    if (relay::ascii_lower(name) == lower_name) return true;
  }
  return false;
}

// Builds the request head for libcurl; an error is the cause of a send failure.
Result<CurlSlist> build_header_list(const HeaderMap& headers, bool has_body) {
  CurlSlist list;
  auto append = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)list.release();
    list.reset(grown);
    return true;
  };
  for (const auto& [name, value] : headers) {
    if (!relay::is_forwarded_header(name)) continue;
    if (auto cause = relay::refuse_header(name, value)) return fail(*cause);
    // "Name:" would remove a header libcurl adds; "Name;" sends it empty.
    if (!append(value.empty() ? name + ";" : name + ": " + value)) return fail("out of memory");
  }
  // libcurl would add these on its own; the caller's head is sent as it stands.
  if (!has_header(headers, "expect") && !append("Expect:")) return fail("out of memory");
  if (has_body && !has_header(headers, "content-type") && !append("Content-Type:")) return fail("out of memory");
  return list;
}

void set_method_and_body(CURL* easy, const std::string& method, const std::optional<std::string>& body) {
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);  // a previous hop's method must not linger
  if (method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
  } else if (method == "GET" && !body) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (body) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
  } else if (method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
  }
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

// Redirects are followed here rather than by libcurl so every hop is checked:
// the target must be http(s) and within reach, https never drops to http, and
// credentials never travel to another origin.
Answer proxy_http_request(const RelayArgs& args, const CallContext& context) {
  auto handle = thread_easy_handle();
  if (!handle) return fail(std::string(texts::kClientBuildFailed) + handle.error());
  CURL* easy = handle.value();
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  const auto budget = relay::timeout_for(args.timeoutSecs);

  const auto start = Clock::now();
  const std::string method = relay::ascii_upper(args.method);
  log::info(texts::kHttpModule, "→ " + method + " " + args.url);
  if (!relay::is_relayed_method(method)) return fail(std::string(texts::kUnsupportedMethod) + args.method);

  auto send_failed = [&](const std::string& cause) -> Answer {
    log::error(texts::kHttpModule, "✗ " + method + " " + args.url + std::string(texts::kLogSendFailed) +
                                       std::to_string(elapsed_ms(start)) + "ms err=" + cause);
    return fail(std::string(texts::kRequestFailed) + cause);
  };
  auto read_failed = [&](long status, const std::string& cause) -> Answer {
    log::error(texts::kHttpModule, "✗ " + method + " " + args.url + std::string(texts::kLogReadFailed) +
                                       std::to_string(status) + " err=" + cause);
    return fail(std::string(texts::kReadResponseFailed) + cause);
  };
  if (auto cause = relay::refuse_url(args.url)) return send_failed(*cause);
  if (auto cause = context.reach.refuse_relay(args.url)) return send_failed(*cause);

  HeaderMap headers = args.headers.value_or(HeaderMap{});
  std::string url = args.url;
  std::string hop_method = method;
  std::optional<std::string> hop_body = args.body;
  TransferResult result;
  for (long hop = 0;; ++hop) {
    auto header_list = build_header_list(headers, hop_body.has_value());
    if (!header_list) return send_failed(header_list.error());
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (spent >= budget) {
      return send_failed(std::string(texts::kTimedOut) + std::to_string(spent.count()) + " milliseconds");
    }
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>((budget - spent).count()));
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list.value().get());
    set_method_and_body(easy, hop_method, hop_body);
    result = perform_transfer(easy, context.stop);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);  // the list dies with this hop
    if (!result.head_received) return send_failed(result.cause);

    char* location = nullptr;
    if (!result.completed || !is_redirect_status(result.status) ||
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr) {
      break;
    }
    if (hop == kMaxRedirects) return read_failed(result.status, std::string(texts::kTooManyRedirects));
    const std::string next = location;
    if (auto cause = relay::refuse_redirect(url, next, context.reach)) return send_failed(*cause);
    if (!same_origin(url, next)) {
      std::erase_if(headers, [](const auto& h) { return relay::is_credential_header(h.first); });
    }
    follow_method(result.status, hop_method, hop_body);
    url = next;
  }
  if (!result.completed) return read_failed(result.status, result.cause);
  std::string body = utf8_lossy(result.body);
  const std::string line = "← " + method + " " + args.url + " status=" + std::to_string(result.status) + " " +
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
