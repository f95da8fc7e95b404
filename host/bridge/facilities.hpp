#pragma once
// The platform facilities the page may reach through the bridge as
// "facility:operation", checked against the permission allow-list.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"

namespace kelvox::update {
class Updater;
}

namespace kelvox::bridge {

// What the facilities act on: the main window and the process.
class FacilityTarget {
 public:
  virtual ~FacilityTarget() = default;
  virtual void set_fullscreen(bool on) = 0;
  virtual bool is_fullscreen() = 0;
  virtual bool is_maximized() = 0;
  virtual bool is_visible() = 0;
  virtual bool is_focused() = 0;
  virtual std::pair<int, int> inner_size() = 0;
  virtual std::string title() = 0;
  virtual void toggle_maximize() = 0;
  virtual Result<std::monostate> open_url(const std::string& url) = 0;
  virtual Result<std::monostate> reveal(const std::string& path) = 0;
  virtual void exit_process(int code) = 0;
  // Starts the application again and ends this one; on failure this one
  // keeps running and the cause is answered.
  virtual Result<std::monostate> relaunch() = 0;
  // The update installer; none where the host has no window.
  virtual update::Updater* updater() { return nullptr; }
};

// True for a name of the form "facility:operation".
bool is_facility_name(std::string_view name);

// Runs a permitted facility; refuses everything the allow-list does not name.
commands::Answer call_facility(std::string_view name, const nlohmann::json& args, FacilityTarget& target);

std::string not_permitted_text(std::string_view name);

// The facilities that have a handler, in table order.
std::vector<std::string_view> facility_names();

}  // namespace kelvox::bridge
