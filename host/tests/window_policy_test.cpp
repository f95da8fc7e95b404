/*
 * Checks the window policy against config::kAppOrigin. It covers which navigations load in the
 * view, open in the browser or are ignored, which page permissions are granted, and how a request
 * URI maps to a decoded asset path. Each table case is built from the origin text, so the tests
 * follow whatever origin the config holds.
 */
#include "app/window_policy.hpp"

#include <gtest/gtest.h>

#include <string>

#include "config/app_config.hpp"

namespace kelvox::app {
namespace {

TEST(HostWindowPolicy, NavigationStaysOnlyOnOurOrigin) {
  const std::string o(config::kAppOrigin);
  // A look-alike host is foreign: an https one opens in the browser.
  const Navigation lookalike = o.starts_with("https://") ? Navigation::OpenOutside : Navigation::Ignore;
  // Only the app's own origin, about: pages and an empty URI load in the view. Foreign http and
  // https pages open outside. A new window for the app's own origin, and file, javascript, mailto
  // or malformed URIs, are ignored.
  const struct {
    std::string uri;
    bool new_window;
    Navigation expected;
  } cases[] = {
      {o + "/index.html", false, Navigation::Load},
      {o + "/#/exam", false, Navigation::Load},
      {"about:blank", false, Navigation::Load},
      {"about:srcdoc", false, Navigation::Load},
      {"", false, Navigation::Load},
      {"https://example.com/help", false, Navigation::OpenOutside},
      {"http://127.0.0.1:8787/x", false, Navigation::OpenOutside},
      {"https://example.com/help", true, Navigation::OpenOutside},
      {o + "/index.html", true, Navigation::Ignore},
      {o + "le/index.html", false, lookalike},
      {"file:///etc/passwd", false, Navigation::Ignore},
      {"javascript:alert(1)", true, Navigation::Ignore},
      {"mailto:a@b.c", false, Navigation::Ignore},
      {"https://x y", false, Navigation::Ignore},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_navigation(c.uri, c.new_window), c.expected) << c.uri;
}

// Only UserMedia and DeviceInfo are granted, and only for the app's own origin. A host that merely
// starts with the origin text, and an empty URI, are refused.
TEST(HostWindowPolicy, MediaOnlyForOurOwnPage) {
  const std::string o(config::kAppOrigin);
  EXPECT_TRUE(grant_permission(Permission::UserMedia, o + "/index.html"));
  EXPECT_TRUE(grant_permission(Permission::DeviceInfo, o + "/#/setting"));
  EXPECT_FALSE(grant_permission(Permission::Other, o + "/index.html"));
  EXPECT_FALSE(grant_permission(Permission::UserMedia, "http://127.0.0.1:8787/"));
  EXPECT_FALSE(grant_permission(Permission::UserMedia, o + ".evil/"));
  EXPECT_FALSE(grant_permission(Permission::DeviceInfo, ""));
}

// The query and fragment are cut and escapes are decoded into raw bytes, as in %E4%B8%AD giving
// three UTF-8 bytes. A bare origin gives "/". A short or non-hex escape is kept as written.
TEST(HostWindowPolicy, AssetPathOfARequest) {
  const std::string o(config::kAppOrigin);
  const struct {
    std::string uri;
    const char* path;
  } cases[] = {
      {o + "/index.html", "/index.html"},
      {o, "/"},
      {o + "/", "/"},
      {o + "/login?x=1#/exam", "/login"},
      {o + "/music/Single%20Syllable.mp3", "/music/Single Syllable.mp3"},
      {o + "/%E4%B8%AD.png", "/\xE4\xB8\xAD.png"},
      {o + "/a%2", "/a%2"},
      {o + "/a%zz", "/a%zz"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_path_of(c.uri), c.path) << c.uri;
}

}  // namespace
}  // namespace kelvox::app
