// The updater facilities in builds without the update installer (the Windows
// build until its installer lands): every call answers that it is missing.
#include "bridge/updater_facility.hpp"

namespace kelvox::bridge {

commands::Answer call_updater(std::string_view name, update::Updater*) {
  return fail(std::string(name) + " is not available in this host");
}

}  // namespace kelvox::bridge
