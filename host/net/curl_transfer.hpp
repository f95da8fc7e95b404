#pragma once
// The one place that talks to libcurl: a handle with our protocol policy and a
// blocking transfer that keeps the final response head apart from the ones
// before it (interim 1xx answers, redirects that were followed).
#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "net/http_client.hpp"
#include "net/response_head.hpp"

namespace kelvox::net {

struct CurlEasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

struct CurlMimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using CurlMime = std::unique_ptr<curl_mime, CurlMimeDeleter>;

// A fresh easy handle: only http and https (also for redirect targets),
// redirects followed up to kMaxRedirects, no signals (we run on worker
// threads). The error is the cause text for the caller's own message.
Result<CurlEasy> new_easy_handle();

// This thread's own handle, set up like a fresh one (options reset) but
// keeping libcurl's caches: making a handle per call is a fixed cost the relay
// need not pay. Valid until the next call on this thread.
Result<CURL*> thread_easy_handle();

class TransferStop;

// Runs the configured handle to the end and reports what arrived (all but the
// redirect target, which the caller reads from the handle). When `stop` is
// given, the transfer ends (aborted) as soon as it is stopped.
ExchangeResult perform_transfer(CURL* easy, TransferStop* stop = nullptr);

}  // namespace kelvox::net
