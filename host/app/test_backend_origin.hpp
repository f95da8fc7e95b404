#pragma once
// The test build's backend redirect (kelvox-testapp only; included under
// KELVOX_TEST_BUILD). The UI is built with the deployment's fixed site origin
// and its backend requests go through the native relay, so an end-to-end test
// cannot point them at a backend on a free port from inside the page. When
// KELVOX_TEST_BACKEND_ORIGIN is set, relayed URLs on the site origin go to that
// origin instead; the media and storage origins follow wherever they sit below
// the site origin, and so does the evaluation service's address in the page's
// scripts. The shipped executable never contains this.
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <kelvox/deploy_config.hpp>

namespace kelvox::app {

inline constexpr const char* kTestBackendOriginVariable = "KELVOX_TEST_BACKEND_ORIGIN";

// `url` with its leading `from` origin replaced by `to`. Nothing when `url` is
// not on `from`: the origin must end where the URL's authority ends, so
// "http://h:8787" does not claim "http://h:87870/" or "http://h:8787.evil/".
inline std::optional<std::string> rebase_origin(std::string_view url, std::string_view from, std::string_view to) {
  if (from.empty() || !url.starts_with(from)) return std::nullopt;
  const std::string_view rest = url.substr(from.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  std::string out(to);
  while (!out.empty() && out.back() == '/') out.pop_back();
  out += rest;
  return out;
}

// The arguments of a bridge call with a relayed URL on `site_origin` moved to
// `backend_origin`; every other call, and malformed arguments (which the
// decoder rejects as usual), pass unchanged.
inline nlohmann::json redirect_relay_args(std::string_view command, nlohmann::json args, std::string_view site_origin,
                                          std::string_view backend_origin) {
  if (command != "proxy_http_request" || backend_origin.empty() || !args.is_object()) return args;
  const auto url = args.find("url");
  if (url == args.end() || !url->is_string()) return args;
  if (auto moved = rebase_origin(url->get_ref<const std::string&>(), site_origin, backend_origin)) *url = *moved;
  return args;
}

// The test backend's origin from the environment (read once); empty when unset.
inline const std::string& test_backend_origin() {
  static const std::string backend_origin = [] {
    const char* value = std::getenv(kTestBackendOriginVariable);
    return std::string(value != nullptr ? value : "");
  }();
  return backend_origin;
}

// The same, with the origins of this build and of the environment.
inline nlohmann::json redirect_relay_args(std::string_view command, nlohmann::json args) {
  return redirect_relay_args(command, std::move(args), deploy::siteOrigin, test_backend_origin());
}

// `text` with every `from` replaced by `to`.
inline std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A served script or page with the evaluation service's address moved from
// `site_origin` to `backend_origin`: the speech kit opens its WebSocket from the
// page, so the relay's redirect never sees it. Unchanged when the address is not
// below the site origin or no backend is set.
inline std::string redirect_eval_address(std::string text, std::string_view eval_address, std::string_view site_origin,
                                         std::string_view backend_origin) {
  if (backend_origin.empty()) return text;
  const auto moved = rebase_origin(eval_address, site_origin, backend_origin);
  return moved ? replace_all(std::move(text), eval_address, *moved) : text;
}

// The same, with the addresses of this build and of the environment.
inline std::string redirect_eval_address(std::string text) {
  return redirect_eval_address(std::move(text), deploy::evalDomain, deploy::siteOrigin, test_backend_origin());
}

// The update endpoint moved to the test backend, when one is set.
inline std::string redirect_update_endpoint(const std::string& endpoint) {
  if (test_backend_origin().empty()) return endpoint;
  return rebase_origin(endpoint, deploy::siteOrigin, test_backend_origin()).value_or(endpoint);
}

}  // namespace kelvox::app
