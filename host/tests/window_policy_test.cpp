#include "app/window_policy.hpp"

#include <gtest/gtest.h>

namespace kelvox::app {
namespace {

TEST(HostWindowPolicy, NavigationStaysOnlyOnOurOrigin) {
  const struct {
    const char* uri;
    bool new_window;
    Navigation expected;
  } cases[] = {
      {"kelvox://app/index.html", false, Navigation::Load},
      {"kelvox://app/#/exam", false, Navigation::Load},
      {"about:blank", false, Navigation::Load},
      {"about:srcdoc", false, Navigation::Load},
      {"", false, Navigation::Load},
      {"https://example.com/help", false, Navigation::OpenOutside},
      {"http://127.0.0.1:8787/x", false, Navigation::OpenOutside},
      {"https://example.com/help", true, Navigation::OpenOutside},
      {"kelvox://app/index.html", true, Navigation::Ignore},
      {"kelvox://apple/index.html", false, Navigation::Ignore},
      {"file:///etc/passwd", false, Navigation::Ignore},
      {"javascript:alert(1)", true, Navigation::Ignore},
      {"mailto:a@b.c", false, Navigation::Ignore},
      {"https://x y", false, Navigation::Ignore},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_navigation(c.uri, c.new_window), c.expected) << c.uri;
}

TEST(HostWindowPolicy, MediaOnlyForOurOwnPage) {
  EXPECT_TRUE(grant_permission(Permission::UserMedia, "kelvox://app/index.html"));
  EXPECT_TRUE(grant_permission(Permission::DeviceInfo, "kelvox://app/#/setting"));
  EXPECT_FALSE(grant_permission(Permission::Other, "kelvox://app/index.html"));
  EXPECT_FALSE(grant_permission(Permission::UserMedia, "http://127.0.0.1:8787/"));
  EXPECT_FALSE(grant_permission(Permission::UserMedia, "kelvox://app.evil/"));
  EXPECT_FALSE(grant_permission(Permission::DeviceInfo, ""));
}

}  // namespace
}  // namespace kelvox::app
