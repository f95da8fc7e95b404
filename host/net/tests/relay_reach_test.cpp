// What the relay may reach: credentials never follow a redirect to another
// origin, https never continues over http, the page's calls go only to the
// deployment's servers, and closing the application aborts calls in flight.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands/dispatcher.hpp"
#include "net/net_commands.hpp"
#include "net/relay.hpp"
#include "net/transfer_stop.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_app_dir.hpp"

namespace kelvox::net {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::Reply;

// Header names are lower-cased before they become JSON keys, so assertions do not depend on the
// case the relay sent. If one name arrives twice in different cases, the later value replaces the
// earlier one.
Reply echo(const RecordedRequest& req) {
  nlohmann::json seen;
  seen["target"] = req.target;
  seen["method"] = req.method;
  for (const auto& [k, v] : req.headers) seen["headers"][relay::ascii_lower(k)] = v;
  return {200, "OK", {{"Content-Type", "application/json"}}, seen.dump()};
}

// Two servers on two ports: two origins.
struct TwoOrigins {
  // Declared before site because site's handler calls other.url, and members are constructed in
  // declaration order.
  LoopbackServer other{[](const RecordedRequest& r) { return echo(r); }};
  // "/to-other" answers 302 with an absolute URL on other's port, which is another origin.
  // "/to-self" answers 307 with a relative Location that stays on site.
  LoopbackServer site{[this](const RecordedRequest& r) -> Reply {
    if (r.target == "/to-other") return {302, "Found", {{"Location", other.url("/echo")}}, ""};
    if (r.target == "/to-self") return {307, "Temporary Redirect", {{"Location", "/echo"}}, ""};
    return echo(r);
  }};
  static std::string origin_of(const LoopbackServer& s) {
    std::string url = s.url("/");
    url.pop_back();
    return url;
  }
};

// Three names the relay treats as credentials, plus X-Trace, which it does not. X-Trace must
// therefore survive a redirect to another origin.
const std::map<std::string, std::string> kCredentials = {
    {"token", "session-abc"}, {"Authorization", "Bearer xyz"}, {"Cookie", "sid=1"}, {"X-Trace", "kept"}};

// Parses the request the echo server reported. On a failed answer it records a test failure and
// returns an empty JSON value instead of parsing an error.
nlohmann::json seen_by_server(const Answer& answer) {
  EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error());
  if (!answer.ok()) return {};
  return nlohmann::json::parse(answer.value()["body"].get<std::string>());
}

TEST(RelayReach, CredentialsStayBehindWhenARedirectChangesOrigin) {
  testing::TempAppDir app;
  TwoOrigins servers;
  const auto moved = seen_by_server(proxy_http_request({servers.site.url("/to-other"), "GET", kCredentials, {}, 5}));
  EXPECT_EQ(moved["target"], "/echo");
  // Lower-case names are looked up because echo lower-cased every header it saw.
  EXPECT_FALSE(moved["headers"].contains("token")) << moved.dump();
  EXPECT_FALSE(moved["headers"].contains("authorization")) << moved.dump();
  EXPECT_FALSE(moved["headers"].contains("cookie")) << moved.dump();
  // X-Trace arriving proves the other headers were still forwarded, so the missing credentials
  // come from the origin change and not from all headers being dropped.
  EXPECT_EQ(moved["headers"]["x-trace"], "kept");

  // A 307 to the same origin keeps every credential header.
  const auto same = seen_by_server(proxy_http_request({servers.site.url("/to-self"), "GET", kCredentials, {}, 5}));
  EXPECT_EQ(same["target"], "/echo");
  EXPECT_EQ(same["headers"]["token"], "session-abc");
  EXPECT_EQ(same["headers"]["authorization"], "Bearer xyz");
  EXPECT_EQ(same["headers"]["cookie"], "sid=1");
}

TEST(RelayReach, RedirectRules) {
  const Reach anywhere = Reach::anywhere();
  const Reach site_only{std::vector<std::string>{"https://www.example.cn"}, std::nullopt, std::nullopt};
  const struct {
    const char* from;
    const char* to;
    const Reach& reach;
    const char* refusal;  // the start of the cause; nullptr when followed
  } cases[] = {
      {"https://a.example/x", "http://a.example/y", anywhere, "refused a redirect from https to http: "},
      {"HTTPS://a.example/x", "HTTP://a.example/y", anywhere, "refused a redirect from https to http: "},
      {"https://a.example/x", "https://b.example/y", anywhere, nullptr},
      {"http://a.example/x", "https://a.example/y", anywhere, nullptr},
      {"http://a.example/x", "http://b.example/y", anywhere, nullptr},
      {"http://a.example/x", "file:///etc/passwd", anywhere, "only http and https URLs are relayed"},
      {"https://www.example.cn/a", "https://www.example.cn/b", site_only, nullptr},
      {"https://www.example.cn/a", "https://evil.example/b", site_only,
       "the address is not one of the application's servers: https://evil.example"},
  };
  for (const auto& c : cases) {
    const auto refusal = relay::refuse_redirect(c.from, c.to, c.reach);
    if (c.refusal == nullptr) {
      EXPECT_FALSE(refusal) << c.from << " -> " << c.to << ": " << *refusal;
    } else {
      ASSERT_TRUE(refusal) << c.from << " -> " << c.to;
      EXPECT_TRUE(refusal->starts_with(c.refusal)) << *refusal;
    }
  }
  // The whole name is matched without regard to case. Names that merely contain a credential name,
  // such as "X-Token" or "Cookie2", are not credentials.
  for (const char* name : {"token", "TOKEN", "Authorization", "cookie"}) EXPECT_TRUE(relay::is_credential_header(name));
  for (const char* name : {"X-Token", "Cookie2", "Accept"}) EXPECT_FALSE(relay::is_credential_header(name));
}

TEST(RelayReach, ThePageReachesOnlyTheDeploymentsOrigins) {
  testing::TempAppDir app;
  TwoOrigins servers;
  CallContext page;
  // Limits this context to site's origin only.
  page.reach = Reach::page({TwoOrigins::origin_of(servers.site)});

  const Answer allowed = proxy_http_request({servers.site.url("/echo"), "GET", {}, {}, 5}, page);
  ASSERT_TRUE(allowed.ok()) << allowed.error();

  // Refused before sending, with the refused origin named in the error.
  const Answer refused = proxy_http_request({servers.other.url("/echo"), "GET", {}, {}, 5}, page);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "请求失败: the address is not one of the application's servers: " + TwoOrigins::origin_of(servers.other));
  // The first hop to site is allowed, but the redirect to other is refused, so other never
  // receives a request.
  const Answer redirected = proxy_http_request({servers.site.url("/to-other"), "GET", {}, {}, 5}, page);
  ASSERT_FALSE(redirected.ok());
  EXPECT_TRUE(redirected.error().starts_with("请求失败: the address is not one of")) << redirected.error();
  EXPECT_TRUE(servers.other.requests().empty()) << "nothing reached the other origin";

  // A person at the command line is not limited.
  EXPECT_TRUE(proxy_http_request({servers.other.url("/echo"), "GET", {}, {}, 5}).ok());
}

TEST(RelayReach, ThePagesReachNamesEveryDeployedServer) {
  testing::TempAppDir app;
  // Only the scheme, host and port of the given URL are kept. The list puts the deployment's own
  // origin, here port 8787, ahead of it.
  const Reach page = Reach::page({"http://127.0.0.1:4999/anything"});
  ASSERT_TRUE(page.relay_origins);
  // The local deployment serves site, media, storage, evaluation and updates from one origin.
  EXPECT_EQ(*page.relay_origins, (std::vector<std::string>{"http://127.0.0.1:8787", "http://127.0.0.1:4999"}));
  EXPECT_EQ(*page.upload_origins, (std::vector<std::string>{"http://127.0.0.1:8787", "http://127.0.0.1:4999"}));
  EXPECT_EQ(page.upload_root, app.app_dir());
  EXPECT_FALSE(page.refuse_relay("http://127.0.0.1:8787/pcapi/user/info"));
  EXPECT_TRUE(page.refuse_relay("http://127.0.0.1:8788/pcapi/user/info"));
  EXPECT_TRUE(page.refuse_relay("http://localhost:8787/"));
}

TEST(RelayReach, StoppingAbortsACallToAServerThatNeverAnswers) {
  testing::TempAppDir app;
  // The server waits 60s before replying, far longer than the test may take.
  LoopbackServer silent([](const RecordedRequest&) { return Reply{200, "OK", {}, "", 60s}; });
  TransferStop stop;
  CallContext context;
  // The call watches stop through this pointer, so stop must outlive the call. closer triggers it
  // 300ms after starting.
  context.stop = &stop;
  std::thread closer([&] {
    std::this_thread::sleep_for(300ms);
    stop.stop();
  });
  const auto start = std::chrono::steady_clock::now();
  // No timeout is given, so the 30s default applies and only the stop can end the call within a
  // second.
  const Answer answer = proxy_http_request({silent.url("/hang"), "GET", {}, {}, std::nullopt}, context);
  closer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms) << "ends when stopped, not at the next progress check";
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "请求失败: aborted: the application is closing");
  const auto log = app.entries("http");
  // One request line and one failure line; the failure line carries the abort cause.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[1].message.ends_with("err=aborted: the application is closing")) << log[1].message;
}

TEST(DispatcherShutdown, EndsRunningTransfersAndAnswersNothingMore) {
  testing::TempAppDir app;
  LoopbackServer silent([](const RecordedRequest&) { return Reply{200, "OK", {}, "", 60s}; });
  commands::Dispatcher dispatcher(commands::Services{{}, "127.0.0.1:9"}, 4);
  std::atomic<int> replies{0};
  for (int i = 0; i < 3; ++i) {
    dispatcher.invoke("proxy_http_request", {{"url", silent.url("/hang")}, {"method", "GET"}},
                      [&](commands::Answer) { ++replies; });
  }
  // Waits up to 100 × 20ms = 2s until all three requests have reached the server, so shutdown hits
  // calls that are actually in flight.
  for (int i = 0; i < 100 && silent.requests().size() < 3; ++i) std::this_thread::sleep_for(20ms);
  const auto start = std::chrono::steady_clock::now();
  // Without the abort, each call would wait 60s for the server. The next check requires shutdown
  // to finish inside the 1500ms it was given.
  EXPECT_TRUE(dispatcher.shutdown(1500ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_EQ(replies, 0) << "the page is gone; nothing is answered";
  // After shutdown, even a command that needs no network gets no callback.
  dispatcher.invoke("get_app_version", nlohmann::json::object(), [&](commands::Answer) { ++replies; });
  EXPECT_EQ(replies, 0);
  int aborted = 0;
  // Each bool adds 0 or 1, so each of the three calls must have logged exactly one abort line.
  for (const auto& e : app.entries("http")) aborted += e.message.ends_with("err=aborted: the application is closing");
  EXPECT_EQ(aborted, 3);
}

}  // namespace
}  // namespace kelvox::net
