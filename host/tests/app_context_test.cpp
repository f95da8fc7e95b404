/*
 * Checks that the context built on the deep-stack thread has the content security policy, an asset
 * table containing the page, an update endpoint and a new 32-hex-digit bridge token.
 */
#include "app/app_context.hpp"

#include <gtest/gtest.h>

#include <cctype>

namespace kelvox::app {
namespace {

TEST(HostAppContext, IsBuiltOnTheDeepStackThreadWithEverythingTheWindowNeeds) {
  const AppContext a = build_context_on_deep_stack();
  EXPECT_EQ(a.csp, config::content_security_policy());
  ASSERT_NE(a.assets, nullptr);
  EXPECT_NE(assets::find(*a.assets, "/index.html"), nullptr);
  EXPECT_FALSE(a.update.endpoint.empty());
  ASSERT_EQ(a.bridge_token.size(), 32u);
  for (char c : a.bridge_token) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c))) << a.bridge_token;
  // Every start has its own bridge token.
  EXPECT_NE(build_context_on_deep_stack().bridge_token, a.bridge_token);
}

}  // namespace
}  // namespace kelvox::app
