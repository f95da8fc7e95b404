#pragma once
// The page's "updater:*" facilities over the host's update installer:
//   updater:check    → null, or { version, currentVersion, notes, date }
//   updater:download → starts the download; null
//   updater:progress → { state, contentLength, received, error }
//   updater:install  → installs the verified package; null
#include <string_view>

#include "commands/dispatcher.hpp"

namespace kelvox::update {
class Updater;
}

namespace kelvox::bridge {

commands::Answer call_updater(std::string_view name, update::Updater* updater);

}  // namespace kelvox::bridge
