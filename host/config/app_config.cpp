/*
 * Builds the compiled-in configuration from the deployment constants: the remote addresses the
 * page may reach, the content-security policy derived from them, the update endpoint and key, and
 * the allow-lists consulted by the bridge and the URL opener. Each remote address is cut to its
 * origin and paired with a wildcard for its domain before it enters connect-src. The allow-list
 * checks are exact, case-sensitive text comparisons.
 */
#include "config/app_config.hpp"

#include <array>

#include <kelvox/deploy_config.hpp>

#include "core/url_origin.hpp"

namespace kelvox::config {
namespace {

// "http://127.0.0.1:8787/x" -> "http"
std::string_view scheme_of(std::string_view origin) {
  const size_t colon = origin.find("://");
  // Text without "://" counts as https.
  return colon == std::string_view::npos ? std::string_view("https") : origin.substr(0, colon);
}

// Only http maps to ws; https, any other scheme and text without a scheme all map to wss.
std::string socket_scheme_of(std::string_view origin) { return scheme_of(origin) == "http" ? "ws" : "wss"; }

std::string wildcard(std::string_view scheme, std::string_view domain) {
  return std::string(scheme) + "://*." + std::string(domain);
}

std::string replace_scheme(std::string_view origin, std::string_view scheme) {
  const size_t colon = origin.find("://");
  return std::string(scheme) + std::string(colon == std::string_view::npos ? origin : origin.substr(colon));
}

// "http://127.0.0.1:8787/eval" -> "http://127.0.0.1:8787"; text that is no URL stays as it is.
std::string origin_only(std::string_view address) { return url_origin(address).value_or(std::string(address)); }

constexpr std::array<std::string_view, 10> kPermittedFacilities = {
    "window:set_fullscreen", "window:is_fullscreen", "window:is_maximized",    "window:is_visible", "window:is_focused",
    "window:inner_size",     "window:title",         "window:toggle_maximize", "opener:open_url",   "opener:reveal",
};
constexpr std::array<std::string_view, 2> kPermittedProcess = {"process:exit", "process:relaunch"};
constexpr std::array<std::string_view, 4> kPermittedUpdater = {"updater:check", "updater:download", "updater:progress",
                                                               "updater:install"};

}  // namespace

RemoteAddresses deployed_addresses() {
  namespace d = kelvox::deploy;
  // The initialiser is positional, so the values must stay in the order of RemoteAddresses'
  // fields; swapping two string views would still compile.
  return RemoteAddresses{d::siteOrigin,  d::siteDomain,  d::storageOrigin, d::uploadHost, d::uploadDomain,
                         d::mediaOrigin, d::mediaDomain, d::evalDomain,    d::evalHost};
}

std::string content_security_policy() { return content_security_policy(deployed_addresses()); }

std::string content_security_policy(const RemoteAddresses& r) {
  // Local IPC and loopback on any port come first, whatever the deployment.
  std::string connect =
      "connect-src 'self' ipc: http://ipc.localhost http://ipc.localhost:* http://localhost:* "
      "http://127.0.0.1:* ws://localhost:* ws://127.0.0.1:*";
  const std::string eval = origin_only(r.eval_address);
  // The eval address contributes four sources: its origin, a wildcard for the eval host under its
  // scheme, and the same two under the matching socket scheme (http gives ws, anything else wss).
  const std::array<std::string, 10> remote = {
      origin_only(r.site_origin),
      wildcard(scheme_of(r.site_origin), r.site_domain),
      origin_only(r.storage_origin),
      wildcard(scheme_of(r.upload_host), r.upload_domain),
      origin_only(r.media_origin),
      wildcard(scheme_of(r.media_origin), r.media_domain),
      eval,
      wildcard(scheme_of(eval), r.eval_host),
      replace_scheme(eval, socket_scheme_of(eval)),
      wildcard(socket_scheme_of(eval), r.eval_host),
  };
  for (const auto& origin : remote) connect += " " + origin;
  // After the listed origins, any ws or wss endpoint and any data or blob URL are allowed as well.
  connect += " ws: wss: data: blob:";

  std::string csp;
  // Directives are joined by ";" with no space between them.
  csp += "default-src 'self';";
  csp += "script-src 'self' 'unsafe-inline' 'unsafe-eval';";
  csp += "style-src 'self' 'unsafe-inline';";
  csp += "img-src 'self' data: blob: https: http:;";
  csp += connect + ";";
  csp += "media-src 'self' blob: data: https: http:;";
  csp += "font-src 'self' data:;";
  return csp;
}

UpdateSettings update_settings() {
  return UpdateSettings{std::string(kelvox::deploy::updateEndpoint), std::string(kelvox::deploy::updatePublicKey)};
}

bool facility_permitted(std::string_view name) {
  for (auto allowed : kPermittedFacilities)
    if (name == allowed) return true;
  for (auto allowed : kPermittedProcess)
    if (name == allowed) return true;
  for (auto allowed : kPermittedUpdater)
    if (name == allowed) return true;
  return false;
}

bool url_scheme_permitted(std::string_view url) {
  // The pattern covers the whole text: a scheme prefix, then any address made
  // of visible characters (no spaces or control characters to smuggle options).
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
    if (url.size() > prefix.size() && url.substr(0, prefix.size()) == prefix) return true;
  return false;
}

bool is_app_origin(std::string_view uri) {
  if (uri.substr(0, kAppOrigin.size()) != kAppOrigin) return false;
  if (uri.size() == kAppOrigin.size()) return true;
  const char next = uri[kAppOrigin.size()];
  return next == '/' || next == '?' || next == '#';
}

}  // namespace kelvox::config
