/*
 * Implements the manifest fetch and the package download on libcurl. Both install a write callback
 * that caps the body while bytes arrive rather than after. For the download, one Sink is shared by
 * the write and progress callbacks. The first chunk checks the status and declared length and
 * fixes the deadline; each chunk is bounded and appended to the package file. The progress
 * callback enforces the deadline even while nothing arrives. A callback that aborts records why in
 * Sink::refusal, and download_file reports that reason in preference to libcurl's own code.
 */
#include "update/download.hpp"

#include <chrono>

#include "net/curl_transfer.hpp"
#include "update/update_texts.hpp"

namespace kelvox::update {
namespace {

using Clock = std::chrono::steady_clock;

// State of one download, reached through the callbacks' user pointer; the pointers borrow
// download_file's arguments and its local easy handle.
struct Sink {
  PackageFile* out = nullptr;
  const DownloadLimits* limits = nullptr;
  const DownloadListener* listener = nullptr;
  CURL* easy = nullptr;
  // Taken when download_file builds the Sink, before curl_easy_perform, so the deadline also
  // counts connecting.
  Clock::time_point start = Clock::now();
  std::uint64_t deadline_ms = 0;
  std::uint64_t received = 0;
  bool started = false;
  std::string refusal;  // why the transfer was ended from here
};

size_t on_chunk(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  // The status and length are only known once the body starts, so the first chunk does the head
  // checks. Returning 0 (fewer than n bytes) makes libcurl abort with a write error, which
  // download_file replaces with refusal.
  if (!sink->started) {
    sink->started = true;
    long status = 0;
    curl_easy_getinfo(sink->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      sink->refusal = "HTTP " + std::to_string(status);
      return 0;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(sink->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // libcurl reports -1 when no length is declared. A declared 0 is passed on to started as
    // unknown.
    const auto declared = length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt;
    if (declared && *declared > sink->limits->max_bytes) {
      sink->refusal = "the package is larger than " + std::to_string(sink->limits->max_bytes) + " bytes";
      return 0;
    }
    // For a declared 10 MiB with the default limits: 60000 + 10485760 * 1000 / 65536 = 60000 +
    // 160000 = 220000 ms.
    sink->deadline_ms = sink->limits->deadline_ms(declared);
    if (sink->listener->started) sink->listener->started(declared && *declared > 0 ? declared : std::nullopt);
  }
  // Checked against the running total, since a declared length may be absent or smaller than what
  // is sent.
  if (sink->received + n > sink->limits->max_bytes) {
    sink->refusal = "the package is larger than " + std::to_string(sink->limits->max_bytes) + " bytes";
    return 0;  // aborts the transfer
  }
  if (auto wrote = sink->out->write(data, n); !wrote) {
    sink->refusal = wrote.error();
    return 0;
  }
  sink->received += n;
  if (sink->listener->chunk) sink->listener->chunk(n);
  return n;
}

// Ends a download that outlives its deadline, also while no byte arrives.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* sink = static_cast<Sink*>(user);
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sink->start).count();
  // Before the first chunk the deadline assumes max_bytes; with the defaults that is 60000 +
  // 536870912 * 1000 / 65536 = 8252000 ms.
  const std::uint64_t deadline = sink->started ? sink->deadline_ms : sink->limits->deadline_ms(std::nullopt);
  if (static_cast<std::uint64_t>(spent) > deadline) {
    sink->refusal = std::string(text::kDeadline);
    // A nonzero return makes libcurl abort the transfer; refusal supplies the message the caller
    // sees.
    return 1;
  }
  return 0;
}

struct TextSink {
  std::string* body;
  bool too_large = false;
};

size_t on_text(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<TextSink*>(user);
  const size_t n = size * count;
  // Compares the accumulated body, so a reply without a declared length is still cut off at
  // kMaxManifestBytes.
  if (sink->body->size() + n > kMaxManifestBytes) {
    sink->too_large = true;
    return 0;
  }
  sink->body->append(data, n);
  return n;
}

}  // namespace

Result<Fetched> fetch_text(const std::string& url, long timeout_ms) {
  auto easy = net::new_easy_handle();
  if (!easy) return fail(easy.error());
  Fetched out;
  TextSink sink{&out.body};
  CURL* h = easy.value().get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_text);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxManifestBytes));
  const CURLcode code = curl_easy_perform(h);
  // Checked before code, because the abort from on_text surfaces as a libcurl write error.
  if (sink.too_large) return fail(std::string(text::kTooLargeText));
  if (code != CURLE_OK) return fail(curl_easy_strerror(code));
  // The status is not judged here; callers read it from Fetched::status.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  return out;
}

Result<std::monostate> download_file(const std::string& url, PackageFile& out, const DownloadLimits& limits,
                                     const DownloadListener& listener) {
  auto easy = net::new_easy_handle();
  if (!easy) return fail(easy.error());
  CURL* h = easy.value().get();
  Sink sink;
  sink.out = &out;
  sink.limits = &limits;
  sink.listener = &listener;
  sink.easy = h;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_chunk);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &sink);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_ms);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.stall_bytes_per_second);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.stall_seconds);
  const CURLcode code = curl_easy_perform(h);
  // on_chunk never ran, so no status check has happened yet; without this, a 3xx or error reply
  // with an empty body would succeed.
  if (code == CURLE_OK && !sink.started) {
    // An empty body: its status still decides.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) sink.refusal = "HTTP " + std::to_string(status);
  }
  if (!sink.refusal.empty()) {
    // A 3xx refusal is reported as a refused redirect: substr(5) drops "HTTP ", so "HTTP 302"
    // yields "302" followed by ")".
    if (sink.refusal.rfind("HTTP 3", 0) == 0)
      return fail(std::string(text::kRedirectRefused) + sink.refusal.substr(5) + ")");
    return fail(sink.refusal);
  }
  // The low-speed stall rule and the connect time-out both end with CURLE_OPERATION_TIMEDOUT, so
  // both get the stalled text.
  if (code == CURLE_OPERATION_TIMEDOUT) return fail(std::string(text::kStalled));
  if (code != CURLE_OK) return fail(curl_easy_strerror(code));
  // The package file is finished only after the whole body arrived and passed every check.
  if (auto flushed = out.finish_writing(); !flushed) return fail(flushed.error());
  return std::monostate{};
}

}  // namespace kelvox::update
