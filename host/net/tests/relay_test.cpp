// The relay against a real HTTP server on 127.0.0.1: methods, forwarded
// headers, answers, log lines, time-outs and refusals.
#include <gtest/gtest.h>

#include <regex>

#include "net/net_commands.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_app_dir.hpp"

namespace kelvox::net {
namespace {

using namespace std::chrono_literals;
using testing::LogEntry;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::Reply;

// Targets are matched exactly. self is passed so "/redirect-here" can build an absolute URL back
// to the same server.
Reply route(const RecordedRequest& req, LoopbackServer* self) {
  const std::string& t = req.target;
  if (t == "/status/500") return {500, "Internal Server Error", {}, "boom"};
  if (t == "/status/399") return {399, "Whatever", {}, "odd"};
  if (t == "/status/404") return {404, "Not Found", {}, ""};
  if (t == "/empty") return {204, "No Content", {}, ""};
  if (t == "/headers") {
    return {200,
            "OK",
            {{"X-Name", "\xE5\xBC\xA0\xE4\xB8\x89"},  // UTF-8 bytes: not visible ASCII
             {"X-Dup", "first"},
             {"x-dup", "second"},
             {"X-Latin1", "caf\xE9"},
             {"X-Plain", "visible value"},
             {"Content-Type", "text/plain; charset=utf-8"}},
            "ok"};
  }
  // 12 bytes: "ok ", two lone bytes, " end " and a cut-off multi-byte pair. The expected body
  // turns each lone byte into one replacement character and the cut-off pair into one.
  if (t == "/bytes") return {200, "OK", {}, std::string("ok \xFF\xFE end \xE4\xB8", 12)};
  // The fifth field delays the head and the sixth delays the body. A 1s timeout therefore fails
  // while sending on "/slow-head" and while reading on "/slow-body".
  if (t == "/slow-head") return {200, "OK", {}, "late", 5s};
  if (t == "/slow-body") return {200, "OK", {}, "late body", 0ms, 5s};
  if (t == "/redirect-file") return {302, "Found", {{"Location", "file:///etc/passwd"}}, ""};
  if (t == "/redirect-here") return {302, "Found", {{"Location", self->url("/echo")}}, "moved"};
  // "/echo" and anything else: the request as the server saw it.
  nlohmann::json seen;
  seen["method"] = req.method;
  seen["target"] = req.target;
  seen["body"] = req.body;
  // Headers are pushed as pairs rather than keyed, so the echo keeps their order and any
  // duplicates.
  for (const auto& [k, v] : req.headers) seen["headers"].push_back({k, v});
  return {200, "OK", {{"Content-Type", "application/json"}}, seen.dump()};
}

// A fresh app directory per test means http_log holds only that test's lines, which the exact
// log.size() checks rely on.
class RelayTest : public ::testing::Test {
 protected:
  testing::TempAppDir app;
  // The handler reaches the server through this only once a request arrives, by which time server
  // is fully constructed.
  LoopbackServer server{[this](const RecordedRequest& r) { return route(r, &server); }};

  // The defaults mean no headers, no body and the relay's default timeout.
  Answer relay(std::string method, std::string path, std::optional<std::map<std::string, std::string>> headers = {},
               std::optional<std::string> body = {}, std::optional<std::uint64_t> timeout = {}) {
    return proxy_http_request({server.url(path), std::move(method), std::move(headers), std::move(body), timeout});
  }
  std::vector<LogEntry> http_log() const { return app.entries("http"); }
};

TEST_F(RelayTest, EachMethodReachesTheServerWithItsBody) {
  for (const char* method : {"GET", "post", "Put", "PATCH", "delete"}) {
    const std::string upper = [&] {
      std::string u = method;
      for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return u;
    }();
    // The non-ASCII text shows the body reaches the server byte for byte.
    const std::string body = std::string("{\"m\":\"") + method + "\",\"text\":\"中文\"}";
    const Answer answer = relay(method, "/echo", {{{"Content-Type", "application/json"}}}, body);
    ASSERT_TRUE(answer.ok()) << method << ": " << answer.error();
    EXPECT_EQ(answer.value()["status"], 200);
    EXPECT_EQ(answer.value()["ok"], true);
    const auto seen = nlohmann::json::parse(answer.value()["body"].get<std::string>());
    EXPECT_EQ(seen["method"], upper);
    EXPECT_EQ(seen["body"], body) << "sent unchanged";
    // The calls run one after another, so back() is the request just made.
    const auto request = server.requests().back();
    EXPECT_EQ(request.header("Content-Type"), "application/json");
  }
  const auto log = http_log();
  // Five calls with two lines each. log[2] is the request line of the second call, sent as "post".
  ASSERT_EQ(log.size(), 10u);
  EXPECT_EQ(log[2].message, "→ POST " + server.url("/echo")) << "logged in capitals";
}

TEST_F(RelayTest, GetWithoutBodySendsNoBodyAndPostWithoutTypeGetsNone) {
  ASSERT_TRUE(relay("get", "/echo").ok());
  EXPECT_EQ(server.requests().back().method, "GET");
  EXPECT_EQ(server.requests().back().body, "");
  EXPECT_FALSE(server.requests().back().has_header("Content-Type"));

  ASSERT_TRUE(relay("POST", "/echo", std::nullopt, std::string("a=1&b=2")).ok());
  const auto post = server.requests().back();
  EXPECT_EQ(post.body, "a=1&b=2");
  EXPECT_FALSE(post.has_header("Content-Type")) << "no content type is made up";
  // The relay adds no Expect header to the POST body either.
  EXPECT_FALSE(post.has_header("Expect"));
}

TEST_F(RelayTest, HopHeadersAreDroppedInAnyCaseAndTheRestForwarded) {
  const std::map<std::string, std::string> headers{
      {"Host", "evil.example"},       {"CONTENT-LENGTH", "999"},       {"connection", "upgrade"},
      {"Content-Type", "text/plain"}, {"Authorization", "Bearer abc"}, {"X-Empty", ""},
      {"X-Custom", "value"}};
  const Answer answer = relay("POST", "/echo", headers, std::string("12345"));
  ASSERT_TRUE(answer.ok()) << answer.error();
  const auto request = server.requests().back();
  // Host and Content-Length follow the real target and the 5-byte body, not the values supplied.
  EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(request.header("Content-Length"), "5");
  EXPECT_NE(request.header("Connection"), "upgrade");
  EXPECT_EQ(request.header("Content-Type"), "text/plain");
  EXPECT_EQ(request.header("Authorization"), "Bearer abc");
  EXPECT_EQ(request.header("X-Custom"), "value");
  EXPECT_TRUE(request.has_header("X-Empty")) << "an empty value is still sent";
}

TEST_F(RelayTest, ErrorStatusesAreSuccessfulRelaysLoggedByLevel) {
  const Answer e500 = relay("GET", "/status/500");
  ASSERT_TRUE(e500.ok());
  EXPECT_EQ(e500.value()["status"], 500);
  // A 500 is still a delivered relay: the answer succeeds and only its ok field is false.
  EXPECT_EQ(e500.value()["ok"], false);
  EXPECT_EQ(e500.value()["body"], "boom");
  ASSERT_TRUE(relay("GET", "/status/399").ok());
  ASSERT_TRUE(relay("GET", "/status/404").ok());

  const auto log = http_log();
  // Three calls with two lines each; the odd indexes are the answer lines.
  ASSERT_EQ(log.size(), 6u);
  // An answer line holds the method, the logged URL, the status, the elapsed ms and the body size:
  // "boom" is 4B.
  const std::regex line(R"(← GET http://127\.0\.0\.1:\d+/status/500 status=500 \d+ms 4B)");
  EXPECT_TRUE(std::regex_match(log[1].message, line)) << log[1].message;
  EXPECT_EQ(log[1].level, "WARN");
  EXPECT_EQ(log[3].level, "INFO") << "399 is not an error: " << log[3].message;
  EXPECT_EQ(log[5].level, "WARN");
  EXPECT_EQ(log[0].level, "INFO");
  EXPECT_EQ(log[0].message, "→ GET " + server.url("/status/500"));
}

TEST_F(RelayTest, LogLinesCarryNeitherTheQueryNorLineBreaksFromTheUrl) {
  ASSERT_TRUE(relay("GET", "/echo?token=s3cret&mobile=13800000000").ok());
  (void)relay("GET", "/echo\r\n2026-01-01 00:00:00.000 [ERROR] [auth] forged");
  const auto log = http_log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0].message, "→ GET " + server.url("/echo"));
  for (const auto& entry : log) {
    EXPECT_EQ(entry.message.find("s3cret"), std::string::npos) << entry.message;
    EXPECT_EQ(entry.message.find("13800000000"), std::string::npos) << entry.message;
    EXPECT_EQ(entry.message.find_first_of("\r\n"), std::string::npos) << entry.message;
  }
  // The third line is the second call's request line, with its CR LF written as escapes.
  EXPECT_NE(log[2].message.find("/echo\\x0D\\x0A2026-01-01"), std::string::npos) << log[2].message;
  // The injected text did not produce an entry in another category.
  EXPECT_EQ(app.entries("auth").size(), 0u);
}

TEST_F(RelayTest, EmptyBodyIsEmptyTextAndZeroBytes) {
  const Answer answer = relay("DELETE", "/empty");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value()["status"], 204);
  EXPECT_EQ(answer.value()["ok"], true);
  EXPECT_EQ(answer.value()["body"], "");
  const auto log = http_log();
  ASSERT_EQ(log.size(), 2u);
  // An empty body is logged as zero bytes.
  EXPECT_TRUE(log[1].message.ends_with("ms 0B")) << log[1].message;
}

TEST_F(RelayTest, ResponseHeadersAreNormalisedAndTheResultKeysOrdered) {
  const Answer answer = relay("GET", "/headers");
  ASSERT_TRUE(answer.ok());
  const auto& result = answer.value();
  std::vector<std::string> keys;
  for (const auto& item : result.items()) keys.push_back(item.key());
  // Result keys come out sorted.
  EXPECT_EQ(keys, (std::vector<std::string>{"body", "headers", "ok", "status"}));

  const auto& headers = result["headers"];
  EXPECT_EQ(headers["x-name"], "") << "non-ASCII value emptied";
  EXPECT_EQ(headers["x-latin1"], "");
  EXPECT_EQ(headers["x-dup"], "second") << "last value wins";
  EXPECT_EQ(headers["x-plain"], "visible value");
  EXPECT_EQ(headers["content-type"], "text/plain; charset=utf-8");
  // The server's Content-Length for the 2-byte body "ok" is passed through as well.
  EXPECT_EQ(headers["content-length"], "2");
  std::vector<std::string> names;
  for (const auto& item : headers.items()) names.push_back(item.key());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // The answer serialises (every text in it is valid UTF-8).
  EXPECT_NO_THROW((void)result.dump());
}

TEST_F(RelayTest, BodyBytesThatAreNotUtf8BecomeReplacementCharacters) {
  const Answer answer = relay("GET", "/bytes");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value()["body"], "ok \xEF\xBF\xBD\xEF\xBF\xBD end \xEF\xBF\xBD");
  EXPECT_NO_THROW((void)answer.value().dump());
}

TEST_F(RelayTest, ShortTimeoutOnASlowHeadIsASendFailure) {
  const Answer answer = relay("GET", "/slow-head", std::nullopt, std::nullopt, 1);
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().starts_with("请求失败: ")) << answer.error();
  EXPECT_NE(answer.error().find("timed out"), std::string::npos) << answer.error();
  const auto log = http_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].level, "ERROR");
  const std::regex line(R"(✗ GET http://127\.0\.0\.1:\d+/slow-head 发送失败 (\d+)ms err=.*timed out.*)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(log[1].message, m, line)) << log[1].message;
  // A lower bound a little under 1000 allows for timer slack. Staying below 4000, well under the
  // 5s delay, shows the timeout ended the call and not the server.
  EXPECT_GE(std::stoi(m[1]), 950);
  EXPECT_LT(std::stoi(m[1]), 4000);
}

TEST_F(RelayTest, ShortTimeoutWhileReadingTheBodyIsAReadFailure) {
  const Answer answer = relay("GET", "/slow-body", std::nullopt, std::nullopt, 1);
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().starts_with("读取响应失败: ")) << answer.error();
  const auto log = http_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].level, "ERROR");
  // The failure line includes status=200 because the head had already arrived when reading failed.
  EXPECT_TRUE(log[1].message.starts_with("✗ GET " + server.url("/slow-body") + " 读取响应失败 status=200 err="))
      << log[1].message;
}

TEST_F(RelayTest, OtherMethodsAreRefusedWithTheTextAsSent) {
  for (const char* method : {"HEAD", "options", "Trace", "get "}) {
    const Answer answer = relay(method, "/echo");
    ASSERT_FALSE(answer.ok());
    // The error repeats the method exactly as sent, including lower case and the trailing space.
    EXPECT_EQ(answer.error(), std::string("不支持的 HTTP 方法: ") + method);
  }
  EXPECT_TRUE(server.requests().empty());
  const auto log = http_log();
  // Each refused method logs its request line, upper-cased, and no second line.
  ASSERT_EQ(log.size(), 4u) << "only the request lines";
  EXPECT_EQ(log[1].message, "→ OPTIONS " + server.url("/echo"));
  EXPECT_EQ(log[1].level, "INFO");
}

TEST_F(RelayTest, NonHttpUrlsAreRefusedAndNothingIsRead) {
  for (const char* url : {"file:///etc/passwd", "FILE:///etc/hostname", "ftp://127.0.0.1/", "127.0.0.1/echo"}) {
    // Called directly, because the fixture's helper always builds a URL on the test server.
    const Answer answer = proxy_http_request({url, "GET", std::nullopt, std::nullopt, std::nullopt});
    ASSERT_FALSE(answer.ok()) << url;
    EXPECT_TRUE(answer.error().starts_with("请求失败: only ")) << answer.error();
  }
  const auto log = http_log();
  // A request line and a failure line for each of the four URLs.
  ASSERT_EQ(log.size(), 8u);
  EXPECT_EQ(log[1].level, "ERROR");
  EXPECT_TRUE(log[1].message.starts_with("✗ GET file:///etc/passwd 发送失败 ")) << log[1].message;
  // No text read through a file URL appears anywhere in the log.
  EXPECT_EQ(app.log_text().find("root:"), std::string::npos);
}

TEST_F(RelayTest, RedirectsAreFollowedButNeverToAnotherScheme) {
  const Answer to_file = relay("GET", "/redirect-file");
  ASSERT_FALSE(to_file.ok());
  EXPECT_TRUE(to_file.error().starts_with("请求失败: ")) << to_file.error();
  EXPECT_EQ(to_file.error().find("root:"), std::string::npos);

  const Answer followed = relay("POST", "/redirect-here", std::nullopt, std::string("payload"));
  ASSERT_TRUE(followed.ok()) << followed.error();
  EXPECT_EQ(followed.value()["status"], 200);
  const auto seen = nlohmann::json::parse(followed.value()["body"].get<std::string>());
  EXPECT_EQ(seen["target"], "/echo");
  EXPECT_EQ(seen["method"], "GET") << "a 302 after POST continues as GET, like common clients";

  // After a 302, a PUT keeps its method, body and content type, unlike the POST above.
  const Answer put = relay("PUT", "/redirect-here", {{{"Content-Type", "text/plain"}}}, std::string("kept"));
  ASSERT_TRUE(put.ok()) << put.error();
  const auto seen_put = nlohmann::json::parse(put.value()["body"].get<std::string>());
  EXPECT_EQ(seen_put["method"], "PUT");
  EXPECT_EQ(seen_put["body"], "kept") << "the body is not lost on the way";
}

TEST_F(RelayTest, HeaderInjectionIsRefusedBeforeAnythingIsSent) {
  const Answer answer = relay("GET", "/echo", {{{"X-Inject", "a\r\nX-Evil: 1"}}});
  ASSERT_FALSE(answer.ok());
  // The refusal quotes the offending header name.
  EXPECT_EQ(answer.error(), "请求失败: invalid header value for: \"X-Inject\"");
  EXPECT_TRUE(server.requests().empty());
  const auto log = http_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].level, "ERROR");
}

TEST(RelayNoServer, RefusedConnectionIsASendFailure) {
  testing::TempAppDir app;
  std::string url;
  {
    // The handler is never called; the server exists only to obtain a port that is then closed.
    LoopbackServer gone([](const RecordedRequest&) { return Reply{}; });
    url = gone.url("/x");
  }  // the port is closed again
  const Answer answer = proxy_http_request({url, "GET", std::nullopt, std::nullopt, 5});
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().starts_with("请求失败: ")) << answer.error();
  const auto log = app.entries("http");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[1].message.starts_with("✗ GET " + url + " 发送失败 ")) << log[1].message;
}

}  // namespace
}  // namespace kelvox::net
