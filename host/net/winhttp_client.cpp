// The HTTP client seam on WinHTTP (Windows). WinHTTP's own cookie store,
// automatic authentication and (unless asked for) redirect following are off:
// the relay follows redirects itself and checks every hop.
// Windows headers in the order they need: windows.h (winsock2.h before it) first.
// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/windows_text.hpp"
#include "net/http_client.hpp"
#include "net/location.hpp"
#include "net/multipart_form.hpp"
#include "net/transfer_stop.hpp"
#include "net/winhttp_errors.hpp"
#include "net/winhttp_parts.hpp"

namespace kelvox::net {
namespace {

using Clock = std::chrono::steady_clock;
using windows_text::narrow;
using windows_text::widen;

constexpr DWORD kChunkBytes = 64 * 1024;
// WinHTTP's time-outs are per step (resolve, connect, each send and receive);
// without a whole-exchange budget these stand, as on every WinHTTP client.
constexpr DWORD kDefaultConnectMs = 60'000;
constexpr DWORD kDefaultTransferMs = 30'000;

// Header lines of a raw head as WinHTTP hands it back: the status line, the
// fields, then blank lines.
void feed_head(std::wstring_view raw, ResponseHeadTracker& tracker) {
  const std::string text = narrow(raw);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // the head ends at its first blank line
    tracker.on_line(line);
    start = end + 1;
  }
}

std::string timed_out_cause(Clock::time_point start, size_t bytes) {
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return "Operation timed out after " + std::to_string(spent.count()) + " milliseconds with " + std::to_string(bytes) +
         " bytes received";
}

// What the caller and a running exchange share: the stop, the request handle
// to close on it, the progress so far and the outcome. Owned jointly, so an
// exchange the caller stopped waiting for can end on its own afterwards.
struct SharedExchange {
  std::mutex mutex;
  std::condition_variable changed;
  bool cancelled = false;
  bool done = false;
  HINTERNET request = nullptr;
  bool request_closed = false;
  bool in_call = false;  // the exchange waits inside a WinHTTP call on `request`
  // Progress, for a caller whose budget runs out first.
  bool head_received = false;
  long status = 0;
  size_t bytes = 0;
  ExchangeRequest copy;
  ExchangeResult result;

  // Closing the request handle ends a call waiting on it (on Windows). It is
  // closed only while the exchange waits in such a call: between calls the
  // exchange sees the flag and closes it itself, so it never uses a handle
  // value that was closed (and perhaps handed out again) under it.
  void cancel() {
    std::lock_guard lock(mutex);
    cancel_locked();
  }
  void cancel_locked() {
    cancelled = true;
    if (in_call) close_locked();
    changed.notify_all();
  }
  void note_head(long head_status) {
    std::lock_guard lock(mutex);
    head_received = true;
    status = head_status;
  }
  void note_bytes(size_t count) {
    std::lock_guard lock(mutex);
    bytes += count;
  }
  void adopt(HINTERNET handle) {
    std::lock_guard lock(mutex);
    request = handle;
  }

  enum class Outcome { ok, failed, cancelled };
  // A call that returns at once, made under the lock (no cancel closes the
  // handle during it). `error` receives the failure's code.
  template <class Call>
  Outcome quick(Call call, DWORD& error) {
    std::lock_guard lock(mutex);
    if (cancelled) return Outcome::cancelled;
    if (call()) return Outcome::ok;
    error = GetLastError();
    return Outcome::failed;
  }
  // A call that may wait on the network, open to a cancel while it waits.
  template <class Call>
  Outcome waiting(Call call, DWORD& error) {
    {
      std::lock_guard lock(mutex);
      if (cancelled) return Outcome::cancelled;
      in_call = true;
    }
    const BOOL ok = call();
    if (!ok) error = GetLastError();
    std::lock_guard lock(mutex);
    in_call = false;
    if (cancelled) return Outcome::cancelled;
    return ok ? Outcome::ok : Outcome::failed;
  }
  void close_request() {
    std::lock_guard lock(mutex);
    close_locked();
  }
  bool is_cancelled() {
    std::lock_guard lock(mutex);
    return cancelled;
  }
  // Runs `call` on the handle under the lock; false when already closed.
  template <class Call>
  bool with_open_handle(Call call) {
    std::lock_guard lock(mutex);
    if (request_closed) return false;
    call();
    return true;
  }
  void finish(ExchangeResult outcome) {
    std::lock_guard lock(mutex);
    result = std::move(outcome);
    done = true;
    changed.notify_all();
  }

 private:
  void close_locked() {
    if (request != nullptr && !request_closed) WinHttpCloseHandle(request);
    request_closed = true;
  }
};

ExchangeResult aborted_result() {
  ExchangeResult result;
  result.aborted = true;
  result.cause = std::string(kAbortedCause);
  return result;
}

class WinHttpClient final : public HttpClient {
 public:
  WinHttpClient(const ClientSettings& settings, HINTERNET session)
      : settings_(settings), session_(std::make_shared<InternetHandle>(session)) {}

  // The exchange runs on its own thread while this one waits for its end,
  // for the stop or for the whole-exchange budget, whichever comes first: a
  // stopped or overdue call returns on time on every system (Wine's WinHTTP
  // neither wakes a synchronous call when its handle is closed nor always
  // honours the receive time-out), and the exchange, its handles closed, ends
  // on its own.
  ExchangeResult exchange(ExchangeRequest request, TransferStop* stop) override {
    const auto start = Clock::now();
    auto shared = std::make_shared<SharedExchange>();
    const auto budget = request.total_timeout;
    shared->copy = std::move(request);  // the exchange may outlive this call
    if (stop != nullptr && !stop->watch(shared.get(), [shared] { shared->cancel(); })) return aborted_result();
    try {
      std::thread([shared, session = session_, settings = settings_] {
        Exchange run(session, settings, shared->copy, shared);
        shared->finish(run.perform());
      }).detach();
    } catch (const std::system_error& e) {
      if (stop != nullptr) stop->unwatch(shared.get());
      ExchangeResult failed;
      failed.cause = std::string("cannot start the transfer thread: ") + e.what();
      return failed;
    }
    std::unique_lock lock(shared->mutex);
    const auto over = [&] { return shared->done || shared->cancelled; };
    if (budget.count() > 0) {
      shared->changed.wait_until(lock, start + budget, over);
    } else {
      shared->changed.wait(lock, over);
    }
    ExchangeResult result;
    if (shared->done) {
      result = std::move(shared->result);
    } else if (shared->cancelled) {
      result = aborted_result();
    } else {  // the budget ran out first
      result.head_received = shared->head_received;
      result.status = shared->status;
      result.cause = timed_out_cause(start, shared->bytes);
      shared->cancel_locked();
    }
    lock.unlock();
    if (stop != nullptr) stop->unwatch(shared.get());  // after this the stop is never touched again
    return result;
  }

 private:
  // One exchange: its handles, its clock and what has arrived.
  class Exchange {
   public:
    Exchange(std::shared_ptr<InternetHandle> session, const ClientSettings& settings, const ExchangeRequest& request,
             std::shared_ptr<SharedExchange> shared)
        : session_(std::move(session)),
          settings_(settings),
          request_(request),
          shared_(std::move(shared)),
          start_(Clock::now()) {}

    ~Exchange() { shared_->close_request(); }

    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    ExchangeResult perform() {
      if (!open()) return finish();
      if (!send()) return finish();
      if (!waiting([&] { return WinHttpReceiveResponse(request_handle_, nullptr); })) return finish();
      if (!read_head()) return finish();
      if (!read_body()) return finish();
      result_.completed = true;
      return finish();
    }

   private:
    bool open() {
      DWORD error = 0;
      const auto target = crack(request_.url, error);
      if (!target) return failed(error);
      connection_.handle = WinHttpConnect(session_->handle, target->host.c_str(), target->port, 0);
      if (connection_.handle == nullptr) return failed(GetLastError());
      const std::wstring method = widen(request_.method);
      DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
      if (target->secure) flags |= WINHTTP_FLAG_SECURE;
      request_handle_ = WinHttpOpenRequest(connection_.handle, method.c_str(), target->path.c_str(), nullptr,
                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
      if (request_handle_ == nullptr) return failed(GetLastError());
      shared_->adopt(request_handle_);
      DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
      if (!settings_.follow_redirects) features |= WINHTTP_DISABLE_REDIRECTS;
      if (!quick([&] {
            return WinHttpSetOption(request_handle_, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
          })) {
        return false;
      }
      if (settings_.follow_redirects) {
        DWORD most = static_cast<DWORD>(kMaxRedirects);
        if (!quick([&] {
              WinHttpSetOption(request_handle_, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &most, sizeof most);
              return TRUE;  // an older system keeps its own limit
            })) {
          return false;
        }
      }
      if (!set_timeouts()) return false;
      return add_headers();
    }

    bool add_headers() {
      std::vector<std::pair<std::string, std::string>> headers = request_.headers;
      if (!request_.form.empty()) {
        boundary_ = form::make_boundary(request_.form);
        body_ = form::body(request_.form, boundary_);
        headers.emplace_back("Content-Type", form::content_type(boundary_));
      } else if (request_.body) {
        body_ = *request_.body;
      }
      for (const auto& [name, value] : headers) {
        const std::wstring line = widen(name + ": " + value);
        if (!quick([&] {
              return WinHttpAddRequestHeaders(request_handle_, line.c_str(), static_cast<DWORD>(line.size()),
                                              WINHTTP_ADDREQ_FLAG_ADD);
            })) {
          return false;
        }
      }
      return true;
    }

    // Milliseconds left of the whole-exchange budget; nullopt without one.
    [[nodiscard]] std::optional<DWORD> remaining_ms() const {
      if (request_.total_timeout.count() <= 0) return std::nullopt;
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
      const auto left = request_.total_timeout - spent;
      return static_cast<DWORD>(std::clamp<long long>(left.count(), 0, 0x7FFFFFFF));
    }

    // Every step gets what is left of the budget (WinHTTP reads 0 as "no
    // limit", so at least 1 ms); an upload's sends and receives get the
    // stall time, its connection the connect time-out.
    bool set_timeouts() {
      const ClientSettings& s = settings_;
      DWORD connect = s.connect_timeout.count() > 0 ? static_cast<DWORD>(s.connect_timeout.count()) : kDefaultConnectMs;
      DWORD transfer =
          s.low_speed_time.count() > 0 ? static_cast<DWORD>(s.low_speed_time.count() * 1000) : kDefaultTransferMs;
      if (const auto left = remaining_ms()) {
        if (*left == 0) return timed_out();
        connect = std::min(connect, *left);
        transfer = *left;
      }
      return quick([&] {
        return WinHttpSetTimeouts(request_handle_, static_cast<int>(connect), static_cast<int>(connect),
                                  static_cast<int>(transfer), static_cast<int>(transfer));
      });
    }

    // Before a step that waits: the rest of the budget, or the time-out now.
    bool budget_step(DWORD option) {
      const auto left = remaining_ms();
      if (!left) return !cancelled() || aborted();
      if (*left == 0) return timed_out();
      DWORD value = *left;
      return quick([&] { return WinHttpSetOption(request_handle_, option, &value, sizeof value); });
    }

    bool send() {
      if (body_.size() > 0xFFFFFFFFull) return failed_with("the request body is larger than 4 GiB");
      const auto total = static_cast<DWORD>(body_.size());
      if (!waiting([&] {
            return WinHttpSendRequest(request_handle_, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                                      total, 0);
          })) {
        return false;
      }
      size_t sent = 0;
      while (sent < body_.size()) {
        if (!budget_step(WINHTTP_OPTION_SEND_TIMEOUT)) return false;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(kChunkBytes, body_.size() - sent));
        DWORD written = 0;
        if (!waiting([&] { return WinHttpWriteData(request_handle_, body_.data() + sent, chunk, &written); })) {
          return false;
        }
        sent += written;
      }
      return budget_step(WINHTTP_OPTION_RECEIVE_TIMEOUT);
    }

    bool read_head() {
      DWORD bytes = 0;
      std::wstring raw;
      bool have_raw = false;
      DWORD status = 0;
      DWORD status_size = sizeof status;
      bool have_status = false;
      const bool open = shared_->with_open_handle([&] {
        WinHttpQueryHeaders(request_handle_, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                            &bytes, WINHTTP_NO_HEADER_INDEX);
        raw.assign(bytes / sizeof(wchar_t) + 1, L'\0');
        have_raw =
            bytes > 0 && WinHttpQueryHeaders(request_handle_, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                                             WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &bytes, WINHTTP_NO_HEADER_INDEX);
        have_status = WinHttpQueryHeaders(request_handle_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX);
      });
      if (!open) return aborted();
      if (have_raw) {
        raw.resize(bytes / sizeof(wchar_t));
        ResponseHeadTracker tracker;
        feed_head(raw, tracker);
        result_.status = tracker.status();
        result_.headers = tracker.headers();
      }
      if (result_.status == 0 && have_status) result_.status = static_cast<long>(status);
      result_.head_received = true;
      shared_->note_head(result_.status);
      if (result_.status >= 300 && result_.status < 400) {
        for (const ResponseHeader& field : result_.headers) {
          if (ascii_iequals(field.name, "location")) result_.redirect_url = resolve_location(request_.url, field.value);
        }
      }
      return true;
    }

    bool read_body() {
      std::string buffer(kChunkBytes, '\0');
      for (;;) {
        if (!budget_step(WINHTTP_OPTION_RECEIVE_TIMEOUT)) return false;
        DWORD read = 0;
        if (!waiting([&] { return WinHttpReadData(request_handle_, buffer.data(), kChunkBytes, &read); })) {
          return false;
        }
        if (read == 0) return true;
        result_.body.append(buffer.data(), read);
        shared_->note_bytes(read);
      }
    }

    [[nodiscard]] bool cancelled() const { return shared_->is_cancelled(); }

    // Every call on the request handle goes through one of these two.
    template <class Call>
    bool quick(Call call) {
      DWORD error = 0;
      return outcome(shared_->quick(call, error), error);
    }
    template <class Call>
    bool waiting(Call call) {
      DWORD error = 0;
      return outcome(shared_->waiting(call, error), error);
    }
    bool outcome(SharedExchange::Outcome outcome, DWORD error) {
      if (outcome == SharedExchange::Outcome::ok) return true;
      if (outcome == SharedExchange::Outcome::cancelled) return aborted();
      return failed(error);
    }

    bool timed_out() { return failed_with(timed_out_cause(start_, result_.body.size())); }

    bool failed(DWORD code) {
      if (code == ERROR_WINHTTP_TIMEOUT) return timed_out();
      return failed_with(cause_of(code));
    }

    bool failed_with(std::string cause) {
      if (result_.cause.empty()) result_.cause = std::move(cause);
      return false;
    }

    bool aborted() {
      result_.aborted = true;
      return false;
    }

    ExchangeResult finish() {
      if (!result_.completed && cancelled()) result_.aborted = true;
      if (result_.aborted) {
        result_.head_received = false;  // whatever arrived, the caller never sees it
        result_.cause = std::string(kAbortedCause);
      }
      return std::move(result_);
    }

    std::shared_ptr<InternetHandle> session_;
    ClientSettings settings_;
    const ExchangeRequest& request_;
    std::shared_ptr<SharedExchange> shared_;
    Clock::time_point start_;
    InternetHandle connection_;           // closed after the request, which the destructor closes
    HINTERNET request_handle_ = nullptr;  // closed through shared_
    std::string boundary_;
    std::string body_;
    ExchangeResult result_;
  };

  ClientSettings settings_;
  std::shared_ptr<InternetHandle> session_;
};

}  // namespace

Result<std::unique_ptr<HttpClient>> make_http_client(const ClientSettings& settings) {
  // No agent name: like the Linux client, requests carry no User-Agent.
  HINTERNET session =
      WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) return fail(cause_of(GetLastError()));
  return std::unique_ptr<HttpClient>(std::make_unique<WinHttpClient>(settings, session));
}

}  // namespace kelvox::net
