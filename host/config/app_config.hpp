#pragma once
// The application configuration compiled into the host: identity, the main
// window, the content-security policy, update settings and the page's
// permission allow-list.
#include <string>
#include <string_view>

#include <kelvox/version.hpp>

namespace kelvox::config {

inline constexpr std::string_view kProductName = "Kelvox";
inline constexpr std::string_view kVersion = kelvox::version::kText;  // the project version
inline constexpr std::string_view kIdentifier = "com.marnel.oravia";
inline constexpr std::string_view kCompany = "marnel";

// The app's own origin, the only one the host bridge answers. WebKitGTK serves
// the UI under its own scheme (kelvox://app/…); the Windows webview answers
// requests for a reserved https host, a secure context without a custom
// scheme registration (https://app.kelvox.localhost/…).
inline constexpr std::string_view kScheme = "kelvox";
#ifdef _WIN32
inline constexpr std::string_view kAppOrigin = "https://app.kelvox.localhost";
inline constexpr std::string_view kStartUrl = "https://app.kelvox.localhost/index.html";
#else
inline constexpr std::string_view kAppOrigin = "kelvox://app";
inline constexpr std::string_view kStartUrl = "kelvox://app/index.html";
#endif

struct WindowSettings {
  std::string_view label = "main";
  std::string_view title = kProductName;
  int width = 1250;
  int height = 900;
  int min_width = 1200;
  int min_height = 900;
  bool resizable = true;
  bool devtools = true;
};
inline constexpr WindowSettings kMainWindow{};

// The deployment's remote addresses the page talks to directly.
struct RemoteAddresses {
  std::string_view site_origin, site_domain;
  std::string_view storage_origin;
  std::string_view upload_host, upload_domain;
  std::string_view media_origin, media_domain;
  std::string_view eval_address, eval_host;
};
RemoteAddresses deployed_addresses();

// The content-security policy sent with every page the host serves. Every
// configured address enters it as its origin: a source with a path matches
// only that exact path, which would block everything else on the server.
std::string content_security_policy(const RemoteAddresses& remote);
std::string content_security_policy();

struct UpdateSettings {
  std::string endpoint;
  std::string public_key;
  std::string_view install_mode = "passive";
};
UpdateSettings update_settings();

// Platform facilities the page may call through the bridge besides the native
// commands, as "facility:operation". Anything not listed is refused.
bool facility_permitted(std::string_view name);

// The URL opener's scheme allow-list, matched against the whole URL.
bool url_scheme_permitted(std::string_view url);

// True when `uri` belongs to the app's own origin (scheme and host exactly).
bool is_app_origin(std::string_view uri);

}  // namespace kelvox::config
