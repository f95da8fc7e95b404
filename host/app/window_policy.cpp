#include "app/window_policy.hpp"

#include "config/app_config.hpp"

namespace kelvox::app {

Navigation decide_navigation(std::string_view uri, bool new_window) {
  const bool inside = uri.empty() || config::is_app_origin(uri) || uri == "about:blank" || uri == "about:srcdoc";
  if (inside && !new_window) return Navigation::Load;
  // Leaving the app (or asking for a new window): the system browser opens web addresses.
  const bool web = uri.starts_with("http://") || uri.starts_with("https://");
  if (web && config::url_scheme_permitted(uri)) return Navigation::OpenOutside;
  return Navigation::Ignore;
}

bool grant_permission(Permission kind, std::string_view page_uri) {
  return kind != Permission::Other && config::is_app_origin(page_uri);
}

}  // namespace kelvox::app
