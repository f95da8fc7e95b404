#include "bridge/facilities.hpp"

#include "commands/args.hpp"
#include "bridge/updater_facility.hpp"
#include "config/app_config.hpp"
#include "core/app_paths.hpp"
#include "core/contained_path.hpp"

namespace kelvox::bridge {
namespace {
using OJson = nlohmann::ordered_json;
}

bool is_facility_name(std::string_view name) { return name.find(':') != std::string_view::npos; }

std::string not_permitted_text(std::string_view name) {
  return std::string(name) + " not allowed: the permission set does not include it";
}

commands::Answer call_facility(std::string_view name, const nlohmann::json& args, FacilityTarget& target) {
  if (!config::facility_permitted(name)) return fail(not_permitted_text(name));
  const commands::ArgReader a(name, args);
  if (name == "window:set_fullscreen") {
    auto on = a.boolean("fullscreen");
    if (!on) return fail(on.error());
    target.set_fullscreen(on.value());
    return OJson(nullptr);
  }
  if (name == "window:is_fullscreen") return OJson(target.is_fullscreen());
  if (name == "window:is_maximized") return OJson(target.is_maximized());
  if (name == "window:is_visible") return OJson(target.is_visible());
  if (name == "window:is_focused") return OJson(target.is_focused());
  if (name == "window:inner_size") {
    const auto [w, h] = target.inner_size();
    OJson size;
    size["width"] = w;
    size["height"] = h;
    return size;
  }
  if (name == "window:title") return OJson(target.title());
  if (name == "window:toggle_maximize") {
    target.toggle_maximize();
    return OJson(nullptr);
  }
  if (name == "opener:open_url") {
    auto url = a.text("url");
    if (!url) return fail(url.error());
    if (!config::url_scheme_permitted(url.value())) return fail("opener:open_url not allowed for " + url.value());
    auto opened = target.open_url(url.value());
    if (!opened) return fail(opened.error());
    return OJson(nullptr);
  }
  if (name == "opener:reveal") {
    auto path = a.text("path");
    if (!path) return fail(path.error());
    // Only folders of the application's own data are shown.
    auto folder = kelvox::folder_inside(path.value(), kelvox::app_data_dir());
    if (!folder) return fail("opener:reveal not allowed for " + path.value() + ": " + folder.error());
    auto shown = target.reveal(folder.value().string());
    if (!shown) return fail(shown.error());
    return OJson(nullptr);
  }
  if (name == "process:exit") {
    auto code = a.optional_u32("code");
    if (!code) return fail(code.error());
    target.exit_process(static_cast<int>(code.value().value_or(0) & 0xFF));
    return OJson(nullptr);
  }
  if (name.substr(0, 8) == "updater:") return call_updater(name, target.updater());
  if (name == "process:relaunch") {
    target.relaunch();
    return OJson(nullptr);
  }
  return fail(not_permitted_text(name));
}

}  // namespace kelvox::bridge
