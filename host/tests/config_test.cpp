/*
 * Checks the host's fixed configuration: product identity and main window sizes, the content
 * security policy built from deployment addresses, update settings, the facility allow-list,
 * accepted URL schemes and the app-origin test. The policy tests split the string on semicolons
 * with a local helper and compare each directive. They treat connect-src as a fixed run of local
 * sources followed by sources derived from configured addresses. Each test calls free functions
 * and constants of the config module directly and shares no state with the others.
 */
#include "config/app_config.hpp"

#include <gtest/gtest.h>

#include <kelvox/deploy_config.hpp>
#include <sstream>
#include <vector>

namespace kelvox::config {
namespace {

// Splits a policy on ';' into its directives. std::getline yields no empty piece after a final
// ';', so "a;b;" gives two entries, and the seven-directive count below holds for a policy ending
// in ';'. Pieces are not trimmed, so the expected directives show there is no space after each
// ';'.
std::vector<std::string> directives(const std::string& csp) {
  std::vector<std::string> out;
  std::stringstream s(csp);
  std::string part;
  while (std::getline(s, part, ';')) out.push_back(part);
  return out;
}

// The minimum width of 1200 sits below the default width of 1250, while the minimum height equals
// the default height of 900.
TEST(HostConfig, IdentityAndWindow) {
  EXPECT_EQ(kProductName, "Kelvox");
  EXPECT_EQ(kVersion, "2.7.1");
  EXPECT_EQ(kIdentifier, "com.marnel.oravia");
  EXPECT_EQ(kMainWindow.width, 1250);
  EXPECT_EQ(kMainWindow.height, 900);
  EXPECT_EQ(kMainWindow.min_width, 1200);
  EXPECT_EQ(kMainWindow.min_height, 900);
  EXPECT_EQ(kMainWindow.title, "Kelvox");
}

TEST(HostConfig, ContentSecurityPolicyHasSevenDirectivesInOrder) {
  const std::string csp = content_security_policy();
  // The trailing ';' is asserted on its own because the splitter drops the empty piece after it
  // and would not notice its absence.
  ASSERT_EQ(csp.back(), ';');
  const auto d = directives(csp);
  ASSERT_EQ(d.size(), 7u);
  EXPECT_EQ(d[0], "default-src 'self'");
  EXPECT_EQ(d[1], "script-src 'self' 'unsafe-inline' 'unsafe-eval'");
  EXPECT_EQ(d[2], "style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(d[3], "img-src 'self' data: blob: https: http:");
  EXPECT_EQ(d[5], "media-src 'self' blob: data: https: http:");
  EXPECT_EQ(d[6], "font-src 'self' data:");

  // connect-src begins with this fixed run of local sources, ending in a space. Everything after
  // it comes from deployment addresses, so the test checks the prefix and then tokenizes only the
  // remainder.
  const std::string fixed =
      "connect-src 'self' ipc: http://ipc.localhost http://ipc.localhost:* http://localhost:* http://127.0.0.1:* "
      "ws://localhost:* ws://127.0.0.1:* ";
  // rfind(fixed, 0) returns 0 only when d[4] starts with fixed; it searches no further than
  // position 0.
  ASSERT_EQ(d[4].rfind(fixed, 0), 0u) << d[4];
  std::vector<std::string> sources;
  std::stringstream rest(d[4].substr(fixed.size()));
  // Extraction with >> splits on whitespace and skips runs of it, so the count does not depend on
  // exact spacing.
  for (std::string s; rest >> s;) sources.push_back(s);
  // Fourteen sources: four pairs of an origin and a wildcard subdomain, one ws pair for
  // evaluation, and four bare schemes.
  ASSERT_EQ(sources.size(), 14u);
  namespace dp = kelvox::deploy;
  // Configured addresses enter as their origins (the local deployment puts
  // storage, media and evaluation on paths of the site's origin).
  EXPECT_EQ(sources[0], dp::siteOrigin);
  // Each configured address is followed by a wildcard over its domain, using http, the scheme of
  // the local deployment.
  EXPECT_EQ(sources[1], "http://*." + std::string(dp::siteDomain));
  EXPECT_EQ(sources[2], dp::siteOrigin);
  EXPECT_EQ(sources[3], "http://*." + std::string(dp::uploadDomain));
  EXPECT_EQ(sources[4], dp::siteOrigin);
  EXPECT_EQ(sources[5], "http://*." + std::string(dp::mediaDomain));
  EXPECT_EQ(sources[6], dp::siteOrigin);
  EXPECT_EQ(sources[7], "http://*." + std::string(dp::evalHost));
  EXPECT_EQ(sources[8], "ws" + std::string(dp::siteOrigin).substr(4));
  EXPECT_EQ(sources[9], "ws://*." + std::string(dp::evalHost));
  // These four are bare scheme sources, so they match any host for those schemes.
  EXPECT_EQ(std::vector<std::string>(sources.begin() + 10, sources.end()),
            (std::vector<std::string>{"ws:", "wss:", "data:", "blob:"}));
}

// A source with a path matches only that path: a remote deployment must reach
// every path of its servers, so only origins enter the policy.
TEST(HostConfig, RemoteDeploymentSourcesAreOriginsOnly) {
  // Nine addresses in the order of the RemoteAddresses fields. The expected directive shows each
  // URL reduced to its scheme and lowercased host, plus the port only when it is not the scheme
  // default. Storage.example.cn:8443 keeps 8443, eval.example.cn:443 drops 443, and paths and
  // queries disappear.
  const RemoteAddresses remote{"https://www.example.cn/",
                               "example.cn",
                               "https://Storage.example.cn:8443/bucket/a?x=1",
                               "https://up.example.cn/upload",
                               "example.cn",
                               "https://media.example.cn/media/",
                               "example.cn",
                               "https://eval.example.cn:443/eval/v2",
                               "example.cn"};
  const auto d = directives(content_security_policy(remote));
  ASSERT_EQ(d.size(), 7u);
  // The https evaluation address yields wss sources, mirroring the ws pair of the local policy.
  // The bare domains become https wildcards.
  EXPECT_EQ(d[4],
            "connect-src 'self' ipc: http://ipc.localhost http://ipc.localhost:* http://localhost:* "
            "http://127.0.0.1:* ws://localhost:* ws://127.0.0.1:* "
            "https://www.example.cn https://*.example.cn https://storage.example.cn:8443 https://*.example.cn "
            "https://media.example.cn https://*.example.cn https://eval.example.cn https://*.example.cn "
            "wss://eval.example.cn wss://*.example.cn ws: wss: data: blob:");
  // A path left in any directive would still contain "/eval/", so no directive may contain it.
  for (const auto& directive : d) EXPECT_EQ(directive.find("/eval/"), std::string::npos) << directive;
}

// The install mode is fixed at "passive", while the endpoint and key come from the deployment
// constants.
TEST(HostConfig, UpdateSettings) {
  const auto u = update_settings();
  EXPECT_EQ(u.endpoint, kelvox::deploy::updateEndpoint);
  EXPECT_EQ(u.install_mode, "passive");
  EXPECT_EQ(u.public_key, kelvox::deploy::updatePublicKey);
}

// Permission is an exact, case-sensitive match on "group:action" names. A capitalized group, an
// empty action, a longer name that shares a listed prefix such as download_and_install, and
// unlisted groups are all refused.
TEST(HostConfig, FacilityAllowList) {
  for (const char* ok : {"window:set_fullscreen", "window:is_fullscreen", "window:inner_size", "window:toggle_maximize",
                         "opener:open_url", "opener:reveal", "process:exit", "process:relaunch", "updater:check",
                         "updater:download", "updater:progress", "updater:install"}) {
    EXPECT_TRUE(facility_permitted(ok)) << ok;
  }
  for (const char* no : {"window:minimize", "window:set_title", "window:set_size", "window:set_position",
                         "window:close", "Window:is_fullscreen", "fs:read_file", "shell:execute",
                         "process:", "updater:", "updater:download_and_install", "updater:set_key"}) {
    EXPECT_FALSE(facility_permitted(no)) << no;
  }
}

// The whole text is judged, not just its start. Upper-case schemes, an empty host, a leading
// space, an embedded space or line feed, and schemes such as file, javascript, smb and ftp are
// refused.
TEST(HostConfig, UrlSchemesMatchTheWholeText) {
  for (const char* ok : {"https://example.com/a?b", "http://127.0.0.1:1/", "mailto:a@b.c", "tel:+8610"}) {
    EXPECT_TRUE(url_scheme_permitted(ok)) << ok;
  }
  for (const char* no : {"file:///etc/passwd", "javascript:alert(1)", "HTTPS://x", "https://", " https://x",
                         "https://x y", "https://x\n--flag", "smb://host/share", "ftp://x"}) {
    EXPECT_FALSE(url_scheme_permitted(no)) << no;
  }
}

// The origin must end at a boundary: a following '/' or the end of the text passes. Extra host
// letters, a dot, an '@' userinfo marker, a port, or the origin inside another URL's path all
// fail.
TEST(HostConfig, AppOrigin) {
  const std::string o(kAppOrigin);  // kelvox://app, or the reserved https host on Windows
  EXPECT_TRUE(is_app_origin(o + "/index.html"));
  EXPECT_TRUE(is_app_origin(o));
  EXPECT_TRUE(is_app_origin(std::string(kStartUrl)));
  EXPECT_FALSE(is_app_origin(o + "le/index.html"));
  EXPECT_FALSE(is_app_origin(o + ".evil/x"));
  EXPECT_FALSE(is_app_origin("http://127.0.0.1/" + o + "/"));
  EXPECT_FALSE(is_app_origin(o + "@evil/"));
  EXPECT_FALSE(is_app_origin(o + ":8443/"));
}

}  // namespace
}  // namespace kelvox::config
