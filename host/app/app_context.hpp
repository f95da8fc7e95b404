#pragma once
// Everything the window needs, built once at start-up on a deep-stack thread.
#include <string>

#include "assets/asset_table.hpp"
#include "config/app_config.hpp"

namespace kelvox::app {

struct AppContext {
  config::WindowSettings window;
  std::string csp;
  config::UpdateSettings update;
  const assets::AssetTable* assets = nullptr;
  std::string bridge_token;
};

AppContext build_context();

// Builds the context on a thread with an 8 MiB stack and waits for it. A thread
// that cannot be created is fatal ("unable to create thread with 8MiB stack");
// a failure while building writes one line to standard error and exits with 101.
AppContext build_context_on_deep_stack();

}  // namespace kelvox::app
