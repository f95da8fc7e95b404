#pragma once
// The main window: serves the embedded UI on the app's own origin, carries
// the host bridge, enforces the navigation and permission policy, and writes
// the window's closing entries. Linux: GTK + WebKitGTK (window_host.cpp);
// Windows: Win32 + the installed browser runtime (windows/window_host.cpp).
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "commands/dispatcher.hpp"
#include "platform/platform.hpp"

namespace kelvox::app {

// How this executable was built: the test flavour allows WebDriver automation,
// uses mock capture devices (unless asked otherwise) and records URL-opener
// calls instead of running them.
struct Flavour {
  bool test_build = false;
  // Rewrites a bridge call's arguments before it runs (the test build sends
  // relayed backend requests to the test's own backend); nothing in the app.
  nlohmann::json (*rewrite_args)(std::string_view command, nlohmann::json args) = nullptr;
  // Rewrites the update endpoint the same way (the test build); nothing in the app.
  std::string (*rewrite_update_endpoint)(const std::string& endpoint) = nullptr;
  // Rewrites a served script or page (the test build points the speech kit, which
  // connects from the page itself, at the test's own evaluation service); nothing in the app.
  std::string (*rewrite_page_text)(std::string text) = nullptr;
  std::string_view version = config::kVersion;  // what this build reports as its version
  // WebKit's synthetic capture devices instead of the system's microphone and camera.
  bool mock_capture_devices = false;
  // Receives the text of a message box instead of showing it (the Windows test
  // build records it); nothing in the app.
  void (*report_message)(std::string_view text) = nullptr;
};

// Runs the window until it is gone. Answers the process exit status (1 on
// Windows when no usable browser runtime is installed, after saying so).
// Linux: call after gtk_init_check succeeded.
int run_window(AppContext context, commands::Dispatcher& dispatcher, std::shared_ptr<platform::UrlOpener> opener,
               Flavour flavour);

}  // namespace kelvox::app
