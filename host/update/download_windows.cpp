// The manifest fetch and the package download on WinHTTP (Windows), with the
// rules of the libcurl form: no redirects followed, a status other than 2xx
// fails, a download that stalls or outlives its deadline fails, at most
// max_bytes, written into the exclusively created package file.
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/windows_text.hpp"
#include "net/winhttp_errors.hpp"
#include "net/winhttp_parts.hpp"
#include "update/download.hpp"
#include "update/update_texts.hpp"

namespace kelvox::update {
namespace {

using net::InternetHandle;

// Size of the buffer handed to each WinHttpReadData call, so on_chunk never sees more than this
// many bytes at once.
constexpr DWORD kChunkBytes = 64 * 1024;

// WinHTTP time-outs limit each step, not the whole request; download_file checks its overall
// deadline in its chunk callback.
struct StepTimeouts {
  DWORD connect_ms;
  DWORD transfer_ms;  // each send and each receive
};

// content_length stays empty when the header is missing or is not a whole decimal number.
struct Head {
  long status = 0;
  std::optional<std::uint64_t> content_length;
};

// One GET, streamed: `on_head` sees the answer's head, then `on_chunk` every
// piece of its body; either may refuse (answer false), which ends the
// transfer and answers false. Cookies, automatic authentication and redirects
// are off; WinHTTP's time-outs are per step.
template <typename OnHead, typename OnChunk>
Result<bool> stream_get(const std::string& url, StepTimeouts timeouts, OnHead on_head, OnChunk on_chunk) {
  DWORD error = 0;
  auto target = net::crack(url, error);
  // crack reports its failure through `error` rather than GetLastError.
  if (!target) return fail(net::cause_of(error));
  // No agent name: like the Linux client, requests carry no User-Agent.
  InternetHandle session(
      WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (session.handle == nullptr) return fail(net::cause_of(GetLastError()));
  InternetHandle connection(WinHttpConnect(session.handle, target->host.c_str(), target->port, 0));
  if (connection.handle == nullptr) return fail(net::cause_of(GetLastError()));
  InternetHandle request(WinHttpOpenRequest(connection.handle, L"GET", target->path.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            target->secure ? WINHTTP_FLAG_SECURE : 0));
  if (request.handle == nullptr) return fail(net::cause_of(GetLastError()));
  DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION | WINHTTP_DISABLE_REDIRECTS;
  // WinHttpSetTimeouts takes resolve, connect, send and receive limits; the first two get
  // connect_ms and the last two transfer_ms.
  const auto connect = static_cast<int>(timeouts.connect_ms);
  const auto transfer = static_cast<int>(timeouts.transfer_ms);
  if (!WinHttpSetOption(request.handle, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features) ||
      !WinHttpSetTimeouts(request.handle, connect, connect, transfer, transfer) ||
      !WinHttpSendRequest(request.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request.handle, nullptr)) {
    return fail(net::cause_of(GetLastError()));
  }
  Head head;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return fail(net::cause_of(GetLastError()));
  }
  head.status = static_cast<long>(status);
  // size is in bytes; a header value too long for 32 wide characters makes the query fail, and the
  // length stays unknown.
  wchar_t length_text[32] = {};
  size = sizeof length_text;
  if (WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, length_text,
                          &size, WINHTTP_NO_HEADER_INDEX)) {
    wchar_t* end = nullptr;
    const unsigned long long length = std::wcstoull(length_text, &end, 10);
    // Accepted only when digits run to the terminating NUL: "1234" gives 1234, "12x" gives no
    // length.
    if (end != length_text && *end == L'\0') head.content_length = length;
  }
  // A refusal answers false rather than failing, so the caller tells its own refusals apart from
  // transport errors.
  if (!on_head(head)) return false;
  std::vector<char> buffer(kChunkBytes);
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(request.handle, buffer.data(), kChunkBytes, &got)) return fail(net::cause_of(GetLastError()));
    // Zero bytes read marks the end of the body.
    if (got == 0) return true;
    if (!on_chunk(buffer.data(), static_cast<size_t>(got))) return false;
  }
}

// Message for a non-2xx, non-3xx status in download_file, e.g. "... error: 404".
std::string error_status(long status) { return "The requested URL returned error: " + std::to_string(status); }

}  // namespace

Result<Fetched> fetch_text(const std::string& url, long timeout_ms) {
  Fetched out;
  // Every step gets the full timeout_ms, so the whole fetch can take longer than timeout_ms.
  const auto step = static_cast<DWORD>(timeout_ms);
  auto got = stream_get(
      url, {step, step},
      [&](const Head& head) {
        // The status is recorded but not judged; the caller decides on it.
        out.status = head.status;
        return true;
      },
      [&](const char* data, size_t n) {
        if (out.body.size() + n > kMaxManifestBytes) return false;  // the only refusal
        out.body.append(data, n);
        return true;
      });
  if (!got) return fail(got.error());
  // Only the size check in the chunk callback refuses, so false here means the manifest was too
  // large.
  if (!got.value()) return fail(std::string(text::kTooLargeText));
  return out;
}

Result<std::monostate> download_file(const std::string& url, PackageFile& out, const DownloadLimits& limits,
                                     const DownloadListener& listener) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // Until the head is seen, the deadline assumes max_bytes; the head callback narrows it when a
  // length is declared.
  std::uint64_t deadline_ms = limits.deadline_ms(std::nullopt);
  std::uint64_t received = 0;
  std::string refusal;
  auto got = stream_get(
      url, {static_cast<DWORD>(limits.connect_ms), static_cast<DWORD>(limits.stall_seconds * 1000)},
      [&](const Head& head) {
        if (head.status < 200 || head.status > 299) {
          // A 3xx is reported as a refused redirect with its code, e.g. 301 gives the redirect
          // text, "301" and ")".
          refusal = head.status >= 300 && head.status < 400
                        ? std::string(text::kRedirectRefused) + std::to_string(head.status) + ")"
                        : error_status(head.status);
          return false;
        }
        if (head.content_length && *head.content_length > limits.max_bytes) {
          refusal = "the package is larger than " + std::to_string(limits.max_bytes) + " bytes";
          return false;
        }
        // With a declared 10 MiB and the default limits: 60000 + 10485760 * 1000 / 65536 = 220000
        // ms.
        deadline_ms = limits.deadline_ms(head.content_length);
        if (listener.started) listener.started(head.content_length);
        return true;
      },
      [&](const char* data, size_t n) {
        if (received + n > limits.max_bytes) {
          refusal = "the package is larger than " + std::to_string(limits.max_bytes) + " bytes";
          return false;
        }
        // The deadline is only checked when a chunk arrives; a silent connection is bounded by the
        // per-step receive time-out instead.
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (static_cast<std::uint64_t>(spent) > deadline_ms) {
          refusal = std::string(text::kDeadline);
          return false;
        }
        if (auto wrote = out.write(data, n); !wrote) {
          refusal = wrote.error();
          return false;
        }
        received += n;
        if (listener.chunk) listener.chunk(n);
        return true;
      });
  // Checked before got, because every refusal also makes stream_get answer false.
  if (!refusal.empty()) return fail(refusal);
  if (!got) return fail(got.error());
  if (!got.value()) return fail(std::string("the download was ended"));
  // The package file is finished only after the whole body arrived and passed every check.
  if (auto flushed = out.finish_writing(); !flushed) return fail(flushed.error());
  return std::monostate{};
}

}  // namespace kelvox::update
