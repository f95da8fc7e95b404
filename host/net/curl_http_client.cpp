// The HTTP client seam on libcurl (Linux).
#include <string_view>

#include "net/curl_transfer.hpp"
#include "net/http_client.hpp"
#include "net/multipart_form.hpp"

namespace kelvox::net {
namespace {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

bool has_header(const HeaderList& headers, std::string_view lower_name) {
  for (const auto& [name, value] : headers) {
    if (ascii_iequals(name, lower_name)) return true;
  }
  return false;
}

// The request head for libcurl; an error is the cause of a send failure.
Result<CurlSlist> build_header_list(const HeaderList& headers, bool has_body) {
  CurlSlist list;
  auto append = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)list.release();
    list.reset(grown);
    return true;
  };
  for (const auto& [name, value] : headers) {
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

// The parts in order. A file part carries its file name in a disposition we
// write ourselves: given a file name, libcurl would also guess a content type
// from it, and the part has none of its own.
Result<CurlMime> build_form(CURL* easy, const std::vector<FormPart>& parts) {
  CurlMime form(curl_mime_init(easy));
  if (!form) return fail("curl_mime_init failed");
  for (const FormPart& part : parts) {
    curl_mimepart* added = curl_mime_addpart(form.get());
    if (added == nullptr || curl_mime_data(added, part.data.data(), part.data.size()) != CURLE_OK) {
      return fail("cannot build the upload form");
    }
    if (!part.file_name) {
      if (curl_mime_name(added, part.name.c_str()) != CURLE_OK) return fail("cannot build the upload form");
      continue;
    }
    CurlSlist headers(curl_slist_append(nullptr, form::disposition(part).c_str()));
    if (!headers || curl_mime_headers(added, headers.get(), 1) != CURLE_OK) {
      return fail("cannot build the upload form");
    }
    (void)headers.release();  // the part owns the list now
  }
  return form;
}

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient(CurlEasy owned, CURL* easy) : owned_(std::move(owned)), easy_(easy) {}

  ExchangeResult exchange(ExchangeRequest request, TransferStop* stop) override {
    return request.form.empty() ? send_plain(request, stop) : send_form(request, stop);
  }

 private:
  ExchangeResult send_plain(const ExchangeRequest& request, TransferStop* stop) {
    auto header_list = build_header_list(request.headers, request.body.has_value());
    if (!header_list) return failed_before_sending(header_list.error());
    set_address_and_budget(request);
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list.value().get());
    set_method_and_body(easy_, request.method, request.body);
    ExchangeResult result = with_redirect_target(perform_transfer(easy_, stop));
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, nullptr);  // the list dies with this exchange
    return result;
  }

  ExchangeResult send_form(const ExchangeRequest& request, TransferStop* stop) {
    auto form = build_form(easy_, request.form);
    if (!form) return failed_before_sending(form.error());
    set_address_and_budget(request);
    curl_easy_setopt(easy_, CURLOPT_MIMEPOST, form.value().get());
    ExchangeResult result = with_redirect_target(perform_transfer(easy_, stop));
    curl_easy_setopt(easy_, CURLOPT_MIMEPOST, nullptr);  // the form dies with this exchange
    return result;
  }

  // Set on every exchange: a thread's cached handle keeps the last call's
  // values, and libcurl reads a zero budget as "no limit".
  void set_address_and_budget(const ExchangeRequest& request) {
    curl_easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  }

  static ExchangeResult failed_before_sending(std::string cause) {
    ExchangeResult result;
    result.cause = std::move(cause);
    return result;
  }

  // The whole exchange's result: what arrived, and where a 3xx answer points.
  ExchangeResult with_redirect_target(ExchangeResult result) {
    char* location = nullptr;
    if (result.completed && curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location != nullptr) {
      result.redirect_url = location;
    }
    return result;
  }

  CurlEasy owned_;  // empty for this thread's cached handle
  CURL* easy_;
};

}  // namespace

Result<std::unique_ptr<HttpClient>> make_http_client(const ClientSettings& settings) {
  CurlEasy owned;
  CURL* easy = nullptr;
  if (settings.thread_cached) {
    auto handle = thread_easy_handle();
    if (!handle) return fail(handle.error());
    easy = handle.value();
  } else {
    auto handle = new_easy_handle();
    if (!handle) return fail(handle.error());
    owned = std::move(handle).value();
    easy = owned.get();
  }
  if (!settings.follow_redirects) curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  if (settings.connect_timeout.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  }
  if (settings.low_speed_time.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, settings.low_speed_bytes);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.low_speed_time.count()));
  }
  return std::unique_ptr<HttpClient>(std::make_unique<CurlHttpClient>(std::move(owned), easy));
}

}  // namespace kelvox::net
