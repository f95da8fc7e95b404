#pragma once
// The window's decisions, free of GTK and WebKit so they are tested alone:
// where a navigation goes and which permission requests the page gets.
#include <string>
#include <string_view>

namespace kelvox::app {

enum class Navigation {
  Load,         // stays in the window (our own origin, blank frames)
  OpenOutside,  // handed to the system's browser
  Ignore,       // dropped
};

// A navigation of the main view to `uri` (nullptr-free text; empty when the
// engine gave none), or a request for a new window.
Navigation decide_navigation(std::string_view uri, bool new_window);

enum class Permission { UserMedia, DeviceInfo, Other };

// Microphone, camera and device labels for our own page; nothing else, and
// nothing for any other page.
bool grant_permission(Permission kind, std::string_view page_uri);

// The embedded asset a request for `uri` on our own origin asks for: its path
// with the query and fragment dropped and %XX escapes decoded ("/" when empty).
std::string asset_path_of(std::string_view uri);

}  // namespace kelvox::app
