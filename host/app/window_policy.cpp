#include "app/window_policy.hpp"

#include "config/app_config.hpp"

namespace kelvox::app {

Navigation decide_navigation(std::string_view uri, bool new_window) {
  const bool inside = uri.empty() || config::is_app_origin(uri) || uri == "about:blank" || uri == "about:srcdoc";
  // Our own pages never leave the window: on Windows their https address
  // would otherwise count as a web address for the browser, which cannot reach it.
  if (inside) return new_window ? Navigation::Ignore : Navigation::Load;
  // Leaving the app (or asking for a new window): the system browser opens web addresses.
  const bool web = uri.starts_with("http://") || uri.starts_with("https://");
  if (web && config::url_scheme_permitted(uri)) return Navigation::OpenOutside;
  return Navigation::Ignore;
}

bool grant_permission(Permission kind, std::string_view page_uri) {
  return kind != Permission::Other && config::is_app_origin(page_uri);
}

std::string asset_path_of(std::string_view uri) {
  std::string_view rest = uri;
  if (config::is_app_origin(uri)) rest.remove_prefix(config::kAppOrigin.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    const auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
      path += static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
      i += 2;
    } else {
      path += rest[i];
    }
  }
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

}  // namespace kelvox::app
