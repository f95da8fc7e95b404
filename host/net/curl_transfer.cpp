#include "net/curl_transfer.hpp"

#include <mutex>

#include "net/transfer_stop.hpp"

namespace kelvox::net {
namespace {

bool global_init_ok() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return code == CURLE_OK;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<ExchangeResult*>(user)->body.append(data, size * count);
  return size * count;
}

struct HeaderSink {
  ResponseHeadTracker tracker;
  ExchangeResult* result;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<HeaderSink*>(user);
  const size_t n = size * count;
  sink->tracker.on_line(std::string_view(data, n));
  // A new response starts: whatever body came before belonged to a redirect.
  if (n >= 5 && std::string_view(data, 5) == "HTTP/") sink->result->body.clear();
  return n;
}

template <class T>
bool set(CURL* easy, CURLoption option, T value) {
  return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

}  // namespace

namespace {

bool configure(CURL* h) {
  return set(h, CURLOPT_NOSIGNAL, 1L) && set(h, CURLOPT_PROTOCOLS_STR, "http,https") &&
         set(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") && set(h, CURLOPT_FOLLOWLOCATION, 1L) &&
         set(h, CURLOPT_MAXREDIRS, kMaxRedirects);
}

}  // namespace

Result<CurlEasy> new_easy_handle() {
  if (!global_init_ok()) return fail("curl_global_init failed");
  CurlEasy easy(curl_easy_init());
  if (!easy) return fail("curl_easy_init failed");
  if (!configure(easy.get())) return fail("libcurl refused the protocol or redirect settings");
  return easy;
}

Result<CURL*> thread_easy_handle() {
  thread_local CurlEasy handle;
  if (!handle) {
    auto fresh = new_easy_handle();
    if (!fresh) return fail(fresh.error());
    handle = std::move(fresh).value();
    return handle.get();
  }
  curl_easy_reset(handle.get());  // options back to defaults; nothing of the last call's request remains
  if (!configure(handle.get())) return fail("libcurl refused the protocol or redirect settings");
  return handle.get();
}

ExchangeResult perform_transfer(CURL* easy, TransferStop* stop) {
  ExchangeResult result;
  if (stop != nullptr) {
    if (stop->stopped()) {
      result.aborted = true;
      result.cause = kAbortedCause;
      return result;
    }
    stop->watch(easy);
    // A connection opened under watch must not outlive this transfer in a
    // handle's cache, where it would close without the registry knowing.
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  }
  HeaderSink sink{{}, &result};
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &result);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &sink);

  const CURLcode code = curl_easy_perform(easy);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);  // the buffer dies with this frame
  result.completed = code == CURLE_OK;
  // A finished exchange always ends on its final head, whatever the tracker guessed.
  result.head_received = result.completed || sink.tracker.final_head_received();
  result.status = sink.tracker.status();
  if (result.completed) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
  result.headers = sink.tracker.headers();
  if (!result.completed) result.cause = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
  if (!result.completed && stop != nullptr && stop->stopped()) {  // also a socket shut down under it
    result.aborted = true;
    result.head_received = false;  // whatever arrived, the caller never sees it
    result.cause = kAbortedCause;
  }
  return result;
}

}  // namespace kelvox::net
