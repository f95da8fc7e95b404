#pragma once
// The one seam between the relay and upload rules and the system's HTTP
// client: a single request/response exchange. Everything with a rule of its
// own (redirect checks, header filtering, origins, texts, logs, tokens) stays
// with the callers; an implementation (libcurl on Linux, WinHTTP on Windows)
// only moves bytes and reports what arrived.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "net/response_head.hpp"

namespace kelvox::net {

class TransferStop;

// One part of a multipart/form-data body. A part with a file name is the
// file part: its disposition carries the name and it has no content type.
struct FormPart {
  std::string name;
  std::optional<std::string> file_name;
  std::string data;
};

struct ExchangeRequest {
  std::string method;  // GET, POST, PUT, PATCH or DELETE
  std::string url;     // absolute http(s) address
  // Sent as they stand (the caller has filtered and checked them); the client
  // adds only what the protocol needs (Host, Content-Length).
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent as it is, no content type added
  std::vector<FormPart> form;       // when not empty: a POST of these parts instead of `body`
  // The whole exchange, connection to last body byte; zero: no limit.
  std::chrono::milliseconds total_timeout{0};
};

struct ExchangeResult {
  bool completed = false;               // the whole exchange succeeded
  bool aborted = false;                 // stopped because the application is closing
  bool head_received = false;           // the final response head arrived
  long status = 0;                      // status of the final head (when received)
  std::string cause;                    // why it failed (when !completed)
  std::vector<ResponseHeader> headers;  // the final head's fields, in arrival order
  std::string body;                     // raw body bytes of the final response
  // For a 3xx answer with a Location: the absolute address it points to.
  std::string redirect_url;
};

struct ClientSettings {
  // The client follows redirects on its own (up to kMaxRedirects); when false
  // a 3xx answer is the result and the caller decides.
  bool follow_redirects = false;
  // Zero: the client's default.
  std::chrono::milliseconds connect_timeout{0};
  // A transfer moving fewer than `low_speed_bytes` per second for
  // `low_speed_time` has stalled and fails; zero time: no stall limit.
  long low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  // Reuse this thread's client and its connection caches (the relay's many
  // short calls); the client is then valid until the next such call here.
  bool thread_cached = false;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Runs one exchange to the end. When `stop` is given, the exchange ends
  // (aborted) as soon as it is stopped.
  virtual ExchangeResult exchange(ExchangeRequest request, TransferStop* stop) = 0;
};

// The system's client; the error is the cause for "创建 HTTP 客户端失败: ".
Result<std::unique_ptr<HttpClient>> make_http_client(const ClientSettings& settings);

// The cause an aborted exchange reports.
inline constexpr std::string_view kAbortedCause = "aborted: the application is closing";

}  // namespace kelvox::net
