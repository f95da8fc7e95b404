/*
 * Maps "facility:operation" names to handlers in a fixed table and runs them against a
 * FacilityTarget once the build's permission allow-list has admitted the name. Each handler reads
 * its fields through an ArgReader, acts on the target and answers JSON null or a value. Argument
 * errors and target failures come back as the error text. Updater rows hand off to call_updater
 * with the target's updater, which may be null.
 */
#include "bridge/facilities.hpp"

#include "bridge/updater_facility.hpp"
#include "commands/args.hpp"
#include "config/app_config.hpp"
#include "core/app_paths.hpp"
#include "core/contained_path.hpp"

namespace kelvox::bridge {
namespace {
using OJson = nlohmann::ordered_json;
}

// Any colon marks a facility name, so an unknown "x:y" is routed to call_facility and refused
// rather than sent to the dispatcher.
bool is_facility_name(std::string_view name) { return name.find(':') != std::string_view::npos; }

std::string not_permitted_text(std::string_view name) {
  return std::string(name) + " not allowed: the permission set does not include it";
}

namespace {

using Handler = commands::Answer (*)(const commands::ArgReader&, FacilityTarget&);

// Actions with nothing to report answer JSON null, which the page receives as its promise's value.
commands::Answer nothing() { return OJson(nullptr); }

commands::Answer open_url(const commands::ArgReader& a, FacilityTarget& target) {
  auto url = a.text("url");
  if (!url) return fail(url.error());
  // The URL's scheme must pass the configured check before the target is asked to open it.
  if (!config::url_scheme_permitted(url.value())) return fail("opener:open_url not allowed for " + url.value());
  auto opened = target.open_url(url.value());
  if (!opened) return fail(opened.error());
  return nothing();
}

commands::Answer reveal(const commands::ArgReader& a, FacilityTarget& target) {
  auto path = a.text("path");
  if (!path) return fail(path.error());
  // Only folders of the application's own data are shown.
  auto folder = kelvox::folder_inside(path.value(), kelvox::app_data_dir());
  if (!folder) return fail("opener:reveal not allowed for " + path.value() + ": " + folder.error());
  auto shown = target.reveal(folder.value().string());
  if (!shown) return fail(shown.error());
  return nothing();
}

// One row per facility the page may call; the permission list decides which
// of them a build allows.
struct FacilityRow {
  std::string_view name;
  Handler run;
};

// Lookup is a linear scan by exact name and the first match wins, so each name must appear once.
constexpr FacilityRow kFacilities[] = {
    {"window:set_fullscreen",
     [](const commands::ArgReader& a, FacilityTarget& t) -> commands::Answer {
       auto on = a.boolean("fullscreen");
       if (!on) return fail(on.error());
       t.set_fullscreen(on.value());
       return nothing();
     }},
    {"window:is_fullscreen",
     [](const commands::ArgReader&, FacilityTarget& t) -> commands::Answer { return OJson(t.is_fullscreen()); }},
    {"window:is_maximized",
     [](const commands::ArgReader&, FacilityTarget& t) -> commands::Answer { return OJson(t.is_maximized()); }},
    {"window:is_visible",
     [](const commands::ArgReader&, FacilityTarget& t) -> commands::Answer { return OJson(t.is_visible()); }},
    {"window:is_focused",
     [](const commands::ArgReader&, FacilityTarget& t) -> commands::Answer { return OJson(t.is_focused()); }},
    {"window:inner_size",
     [](const commands::ArgReader&, FacilityTarget& t) -> commands::Answer {
       // Answers {"width":w,"height":h} in that key order, since OJson keeps insertion order.
       const auto [w, h] = t.inner_size();
       OJson size;
       size["width"] = w;
       size["height"] = h;
       return size;
     }},
    {"window:title",
     [](const commands::ArgReader&, FacilityTarget& t) -> commands::Answer { return OJson(t.title()); }},
    {"window:toggle_maximize",
     [](const commands::ArgReader&, FacilityTarget& t) -> commands::Answer {
       t.toggle_maximize();
       return nothing();
     }},
    {"opener:open_url", open_url},
    {"opener:reveal", reveal},
    {"process:exit",
     [](const commands::ArgReader& a, FacilityTarget& t) -> commands::Answer {
       auto code = a.optional_u32("code");
       if (!code) return fail(code.error());
       // Only the low eight bits of the code are kept, e.g. 300 becomes 44. An absent or null code
       // exits with 0, and a negative or fractional one is rejected by the reader before any exit.
       t.exit_process(static_cast<int>(code.value().value_or(0) & 0xFF));
       return nothing();
     }},
    {"updater:check",
     [](const commands::ArgReader&, FacilityTarget& t) { return call_updater("updater:check", t.updater()); }},
    {"updater:download",
     [](const commands::ArgReader&, FacilityTarget& t) { return call_updater("updater:download", t.updater()); }},
    {"updater:progress",
     [](const commands::ArgReader&, FacilityTarget& t) { return call_updater("updater:progress", t.updater()); }},
    {"updater:install",
     [](const commands::ArgReader&, FacilityTarget& t) { return call_updater("updater:install", t.updater()); }},
    {"process:relaunch",
     [](const commands::ArgReader&, FacilityTarget& t) -> commands::Answer {
       auto relaunched = t.relaunch();
       if (!relaunched) return fail(relaunched.error());
       return nothing();
     }},
};

}  // namespace

// Returns every row's name in table order, including names the allow-list may not permit.
std::vector<std::string_view> facility_names() {
  std::vector<std::string_view> names;
  for (const FacilityRow& row : kFacilities) names.push_back(row.name);
  return names;
}

commands::Answer call_facility(std::string_view name, const nlohmann::json& args, FacilityTarget& target) {
  // The allow-list is consulted before the table, and a permitted name without a row gets the same
  // refusal text, so the page cannot tell the two apart.
  if (!config::facility_permitted(name)) return fail(not_permitted_text(name));
  for (const FacilityRow& row : kFacilities) {
    if (row.name == name) return row.run(commands::ArgReader(name, args), target);
  }
  return fail(not_permitted_text(name));
}

}  // namespace kelvox::bridge
