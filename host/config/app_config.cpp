#include "config/app_config.hpp"

#include <array>

#include <kelvox/deploy_config.hpp>

namespace kelvox::config {
namespace {

// "http://127.0.0.1:8787/x" -> "http"
std::string_view scheme_of(std::string_view origin) {
  const size_t colon = origin.find("://");
  return colon == std::string_view::npos ? std::string_view("https") : origin.substr(0, colon);
}

std::string socket_scheme_of(std::string_view origin) {
  return scheme_of(origin) == "http" ? "ws" : "wss";
}

std::string wildcard(std::string_view scheme, std::string_view domain) {
  return std::string(scheme) + "://*." + std::string(domain);
}

std::string replace_scheme(std::string_view origin, std::string_view scheme) {
  const size_t colon = origin.find("://");
  return std::string(scheme) + std::string(colon == std::string_view::npos ? origin : origin.substr(colon));
}

constexpr std::array<std::string_view, 10> kPermittedFacilities = {
    "window:set_fullscreen", "window:is_fullscreen", "window:is_maximized", "window:is_visible",
    "window:is_focused",     "window:inner_size",    "window:title",        "window:toggle_maximize",
    "opener:open_url",       "opener:reveal",
};
constexpr std::array<std::string_view, 2> kPermittedProcess = {"process:exit", "process:relaunch"};
constexpr std::array<std::string_view, 4> kPermittedUpdater = {"updater:check", "updater:download", "updater:progress",
                                                               "updater:install"};

}  // namespace

std::string content_security_policy() {
  namespace d = kelvox::deploy;
  std::string connect =
      "connect-src 'self' ipc: http://ipc.localhost http://ipc.localhost:* http://localhost:* "
      "http://127.0.0.1:* ws://localhost:* ws://127.0.0.1:*";
  const std::array<std::string, 10> remote = {
      std::string(d::siteOrigin),
      wildcard(scheme_of(d::siteOrigin), d::siteDomain),
      std::string(d::storageOrigin),
      wildcard(scheme_of(d::uploadHost), d::uploadDomain),
      std::string(d::mediaOrigin),
      wildcard(scheme_of(d::mediaOrigin), d::mediaDomain),
      std::string(d::evalDomain),
      wildcard(scheme_of(d::evalDomain), d::evalHost),
      replace_scheme(d::evalDomain, socket_scheme_of(d::evalDomain)),
      wildcard(socket_scheme_of(d::evalDomain), d::evalHost),
  };
  for (const auto& origin : remote) connect += " " + origin;
  connect += " ws: wss: data: blob:";

  std::string csp;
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
