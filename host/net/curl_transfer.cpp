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

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A 3xx head with a Location that libcurl follows (it leaves 304 alone).
bool followed_redirect(long status, bool has_location) {
  return has_location && status >= 300 && status < 400 && status != 304;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<TransferResult*>(user)->body.append(data, size * count);
  return size * count;
}

struct HeaderSink {
  ResponseHeadTracker tracker;
  TransferResult* result;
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

void ResponseHeadTracker::on_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    final_ = false;
    has_location_ = false;
    headers_.clear();
    status_ = 0;
    const size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      long code = 0;
      for (size_t i = space + 1; i < line.size() && i < space + 4 && line[i] >= '0' && line[i] <= '9'; ++i) {
        code = code * 10 + (line[i] - '0');
      }
      status_ = code;
    }
    return;
  }
  if (line.empty()) {
    if (status_ >= 200 && !(followed_redirect(status_, has_location_) && redirects_ < kMaxRedirects)) {
      final_ = true;
    } else if (status_ >= 300) {
      ++redirects_;
    }
    return;
  }
  if (blank(line.front())) {  // an obsolete folded continuation of the previous field
    if (!headers_.empty()) {
      const std::string_view more = trim(line);
      if (!more.empty()) {
        if (!headers_.back().value.empty()) headers_.back().value += ' ';
        headers_.back().value += more;
      }
    }
    return;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  ResponseHeader field{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))};
  if (ascii_iequals(field.name, "location")) has_location_ = true;
  headers_.push_back(std::move(field));
}

TransferResult perform_transfer(CURL* easy, TransferStop* stop) {
  TransferResult result;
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
