/*
 * Checks that url_origin reduces a URL to its lowercased scheme, host and non-default port, or
 * gives nullopt when no origin can be formed. It also checks that same_origin compares those
 * reduced origins.
 */
#include "core/url_origin.hpp"

#include <gtest/gtest.h>

namespace kelvox {
namespace {

// Default ports are dropped (443 for https and wss, 80 for http), and userinfo, path, query and
// fragment are cut. IPv6 brackets are kept. A missing scheme, an empty host or a port with
// non-digits gives nullopt.
TEST(UrlOrigin, KeepsSchemeHostAndPortOnly) {
  const struct {
    const char* url;
    std::optional<std::string> origin;
  } cases[] = {
      {"http://127.0.0.1:8787/eval", "http://127.0.0.1:8787"},
      {"http://127.0.0.1:8787", "http://127.0.0.1:8787"},
      {"HTTPS://Eval.Example.CN/a/b?c#d", "https://eval.example.cn"},
      {"https://example.cn:443/x", "https://example.cn"},
      {"http://example.cn:80", "http://example.cn"},
      {"wss://example.cn:443/socket", "wss://example.cn"},
      {"http://user:pw@example.cn:81/", "http://example.cn:81"},
      {"http://[::1]:8080/x", "http://[::1]:8080"},
      {"http://[::1]/x", "http://[::1]"},
      {"http://h?x=http://other/", "http://h"},
      {"http://h#frag", "http://h"},
      {"127.0.0.1:8787", std::nullopt},
      {"http:///path", std::nullopt},
      {"http://h:80x/", std::nullopt},
      {"://h", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
}

TEST(UrlOrigin, SameOriginComparesOrigins) {
  EXPECT_TRUE(same_origin("http://h:1/a", "HTTP://H:1/b"));
  EXPECT_FALSE(same_origin("http://h:1/a", "http://h:2/a"));
  EXPECT_FALSE(same_origin("https://h/a", "http://h/a"));
  EXPECT_FALSE(same_origin("http://h.evil/", "http://h/"));
  // Strings with no origin are never the same origin, even when they are equal.
  EXPECT_FALSE(same_origin("nothing", "nothing"));
}

}  // namespace
}  // namespace kelvox
