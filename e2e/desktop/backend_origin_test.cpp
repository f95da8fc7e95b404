// The test build's backend redirect: which relayed URLs move to the test
// backend and which stay as the page sent them.
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <kelvox/deploy_config.hpp>

#include "app/test_backend_origin.hpp"

namespace {

using kelvox::app::rebase_origin;
using kelvox::app::redirect_eval_address;
using kelvox::app::redirect_relay_args;
using nlohmann::json;

constexpr const char* kSite = "http://127.0.0.1:8787";
constexpr const char* kBackend = "http://127.0.0.1:40123";

struct RebaseCase {
  const char* url;
  std::optional<std::string> expected;
};

TEST(BackendOrigin, RebasesOnlyUrlsOnTheSiteOrigin) {
  const RebaseCase cases[] = {
      {"http://127.0.0.1:8787/pcapi/pc_user/login", "http://127.0.0.1:40123/pcapi/pc_user/login"},
      {"http://127.0.0.1:8787/media/avatars/a.svg", "http://127.0.0.1:40123/media/avatars/a.svg"},
      {"http://127.0.0.1:8787/storage/upload", "http://127.0.0.1:40123/storage/upload"},
      {"http://127.0.0.1:8787", "http://127.0.0.1:40123"},
      {"http://127.0.0.1:8787?x=1", "http://127.0.0.1:40123?x=1"},
      {"http://127.0.0.1:8787#top", "http://127.0.0.1:40123#top"},
      // Other authorities that merely begin with the same characters stay put.
      {"http://127.0.0.1:87870/pcapi", std::nullopt},
      {"http://127.0.0.1:8787.example.org/pcapi", std::nullopt},
      {"http://127.0.0.1:8787@evil.example/pcapi", std::nullopt},
      {"https://127.0.0.1:8787/pcapi", std::nullopt},
      {"http://example.org/?next=http://127.0.0.1:8787/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rebase_origin(c.url, kSite, kBackend), c.expected) << c.url;
  }
}

TEST(BackendOrigin, TrailingSlashOfTheTargetIsNotDoubled) {
  EXPECT_EQ(rebase_origin("http://127.0.0.1:8787/pcapi", kSite, "http://127.0.0.1:40123/"),
            "http://127.0.0.1:40123/pcapi");
}

TEST(BackendOrigin, RedirectsTheRelayUrlAndKeepsEverythingElse) {
  const json args = {{"url", "http://127.0.0.1:8787/pcapi/pc_user/login"},
                     {"method", "POST"},
                     {"headers", {{"Content-Type", "application/json"}}},
                     {"body", R"({"mobile":"13900000000"})"}};
  json expected = args;
  expected["url"] = "http://127.0.0.1:40123/pcapi/pc_user/login";
  EXPECT_EQ(redirect_relay_args("proxy_http_request", args, kSite, kBackend), expected);
}

TEST(BackendOrigin, OtherCallsAndMalformedArgumentsPassUnchanged) {
  const json on_site = {{"url", "http://127.0.0.1:8787/pcapi"}, {"method", "GET"}};
  const json cases[][2] = {
      // malformed arguments reach the decoder as they came
      {json("proxy_http_request"), json::array({1, 2})},
      {json("proxy_http_request"), json{{"url", 7}, {"method", "GET"}}},
      {json("proxy_http_request"), json{{"method", "GET"}}},
      {json("proxy_http_request"), json(nullptr)},
      // other commands carry no relayed URL
      {json("upload_single_file_to_qiniu"), json{{"uploadHost", "http://127.0.0.1:8787/storage/upload"}}},
      {json("write_client_log"), json{{"message", "http://127.0.0.1:8787/pcapi"}}},
      {json("Proxy_Http_Request"), on_site},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redirect_relay_args(c[0].get<std::string>(), c[1], kSite, kBackend), c[1]) << c[0] << " " << c[1];
  }
  // Without a test backend nothing moves.
  EXPECT_EQ(redirect_relay_args("proxy_http_request", on_site, kSite, ""), on_site);
}

TEST(BackendOrigin, ReadsTheTestBackendFromTheEnvironment) {
  ASSERT_EQ(setenv(kelvox::app::kTestBackendOriginVariable, kBackend, 1), 0);
  const std::string path = "/pcapi/common/init";
  const json args = {{"url", std::string(kelvox::deploy::siteOrigin) + path}, {"method", "GET"}};
  EXPECT_EQ(redirect_relay_args("proxy_http_request", args)["url"], std::string(kBackend) + path);
}

struct PageTextCase {
  const char* text;
  const char* eval_address;
  const char* backend;
  const char* expected;
};

TEST(BackendOrigin, MovesTheEvaluationAddressInPageText) {
  const PageTextCase cases[] = {
      // every occurrence moves, the rest of the text stays
      {"evalDomain:`http://127.0.0.1:8787/eval`,evalHost:`127.0.0.1`", "http://127.0.0.1:8787/eval", kBackend,
       "evalDomain:`http://127.0.0.1:40123/eval`,evalHost:`127.0.0.1`"},
      {"a http://127.0.0.1:8787/eval b http://127.0.0.1:8787/eval", "http://127.0.0.1:8787/eval", kBackend,
       "a http://127.0.0.1:40123/eval b http://127.0.0.1:40123/eval"},
      // other addresses on the site origin are left to the relay
      {"siteOrigin:`http://127.0.0.1:8787`", "http://127.0.0.1:8787/eval", kBackend,
       "siteOrigin:`http://127.0.0.1:8787`"},
      // a service that is not below the site origin stays where it is
      {"d:`https://eval.example.com`", "https://eval.example.com", kBackend, "d:`https://eval.example.com`"},
      // without a test backend nothing moves
      {"d:`http://127.0.0.1:8787/eval`", "http://127.0.0.1:8787/eval", "", "d:`http://127.0.0.1:8787/eval`"},
      {"", "http://127.0.0.1:8787/eval", kBackend, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redirect_eval_address(c.text, c.eval_address, kSite, c.backend), c.expected) << c.text;
  }
}

}  // namespace
