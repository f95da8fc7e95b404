#include "update/download.hpp"

#include <cstdio>

#include "net/curl_transfer.hpp"

namespace kelvox::update {
namespace {

struct Sink {
  std::FILE* out = nullptr;
  std::uint64_t received = 0;
  std::uint64_t max_bytes = 0;
  bool started = false;
  bool too_large = false;
  CURL* easy = nullptr;
  const DownloadListener* listener = nullptr;
};

size_t on_chunk(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (!sink->started) {
    sink->started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(sink->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (sink->listener->started)
      sink->listener->started(length > 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                         : std::nullopt);
  }
  if (sink->received + n > sink->max_bytes) {
    sink->too_large = true;
    return 0;  // aborts the transfer
  }
  if (std::fwrite(data, 1, n, sink->out) != n) return 0;
  sink->received += n;
  if (sink->listener->chunk) sink->listener->chunk(n);
  return n;
}

size_t on_text(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

Result<Fetched> fetch_text(const std::string& url, long timeout_ms) {
  auto easy = net::new_easy_handle();
  if (!easy) return fail(easy.error());
  Fetched out;
  CURL* h = easy.value().get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_text);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out.body);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(1 << 20));
  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) return fail(curl_easy_strerror(code));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  return out;
}

Result<std::monostate> download_file(const std::string& url, const std::filesystem::path& file, std::uint64_t max_bytes,
                                     const DownloadListener& listener) {
  auto easy = net::new_easy_handle();
  if (!easy) return fail(easy.error());
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) return fail("cannot write " + file.string());
  Sink sink{out, 0, max_bytes, false, false, easy.value().get(), &listener};
  CURL* h = easy.value().get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_chunk);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 30L);
  const CURLcode code = curl_easy_perform(h);
  const bool closed = std::fclose(out) == 0;
  if (code != CURLE_OK || !closed) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (sink.too_large) return fail("the package is larger than " + std::to_string(max_bytes) + " bytes");
    return fail(code != CURLE_OK ? curl_easy_strerror(code) : "cannot write " + file.string());
  }
  return std::monostate{};
}

}  // namespace kelvox::update
