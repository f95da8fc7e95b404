// The bridge's routing rules, shared by every window: the token and origin
// checks, facilities, commands, and the posted-message transport's numbering.
#include "bridge/bridge_router.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "bridge/bridge_protocol.hpp"
#include "config/app_config.hpp"

namespace kelvox::bridge {
namespace {

using nlohmann::json;

// The platform stubs answer fixed or empty values, so routing is tested without touching the
// machine.
class NullProbe final : public platform::SystemProbe {
 public:
  platform::OsSnapshot snapshot() override { return {}; }
  std::string computer_type() override { return "未知"; }
  std::string network_type() override { return "未知"; }
  std::optional<std::string> windows_edition(const std::string&) override { return std::nullopt; }
  std::string decode_console_text(const std::string& b) override { return b; }
};
class NullDevices final : public platform::Devices {
 public:
  platform::AudioEndpoints audio_endpoints() override { return {}; }
  // An empty camera list with no error.
  CameraList cameras() override { return {"[]", std::nullopt}; }
  platform::Done open_sound_settings() override { return std::monostate{}; }
};
class NullOpener final : public platform::UrlOpener {
 public:
  platform::Done open_url(const std::string&) override { return std::monostate{}; }
  platform::Done open_path(const std::filesystem::path&) override { return std::monostate{}; }
  platform::Done reveal(const std::filesystem::path&) override { return std::monostate{}; }
};

// Only fullscreen is recorded, which shows whether a facility call reached the window.
class Window final : public FacilityTarget {
 public:
  void set_fullscreen(bool on) override { fullscreen = on; }
  bool is_fullscreen() override { return fullscreen; }
  bool is_maximized() override { return false; }
  bool is_visible() override { return true; }
  bool is_focused() override { return true; }
  std::pair<int, int> inner_size() override { return {1250, 900}; }
  std::string title() override { return "Kelvox"; }
  void toggle_maximize() override {}
  Result<std::monostate> open_url(const std::string&) override { return std::monostate{}; }
  Result<std::monostate> reveal(const std::string&) override { return std::monostate{}; }
  void exit_process(int) override {}
  Result<std::monostate> relaunch() override { return std::monostate{}; }
  bool fullscreen = false;
};

// One routed reply together with the call number it was sent under.
struct Routed {
  std::uint64_t id = 0;
  std::string reply;
};

class BridgeRouter : public ::testing::Test {
 protected:
  BridgeRouter() : dispatcher_(services(), 1) {}

  static commands::Services services() {
    // The app version is set so that get_app_version has a known answer.
    commands::Services s{
        {std::make_shared<NullProbe>(), std::make_shared<NullDevices>(), std::make_shared<NullOpener>()},
        "127.0.0.1:9",
        std::chrono::milliseconds(500)};
    s.app_version = "2.7.1";
    return s;
  }

  // Routes one message and waits for its reply (commands may answer from a worker).
  Routed route(const std::string& text, bool ours = true) {
    // The promise is moved into a shared_ptr so the callback can hold it by copy; get blocks until
    // a reply arrives, so a message that is never answered would hang the test.
    std::promise<Routed> done;
    auto future = done.get_future();
    auto shared = std::make_shared<std::promise<Routed>>(std::move(done));
    // RouteSetup holds the token a message must carry to be accepted.
    route_message(text, ours, RouteSetup{kToken}, window_, dispatcher_, [shared](std::uint64_t id, std::string reply) {
      shared->set_value(Routed{id, std::move(reply)});
    });
    return future.get();
  }

  // Builds the request envelope the page sends: call number, token, name and arguments.
  static std::string call(std::uint64_t id, std::string_view token, std::string_view name, json args = json::object()) {
    return json{{"id", id}, {"token", token}, {"name", name}, {"args", std::move(args)}}.dump();
  }

  // 32 hex digits, the same shape as a real bridge token.
  static constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
  Window window_;
  commands::Dispatcher dispatcher_;
};

TEST_F(BridgeRouter, AnswersOurPageWithItsCallNumber) {
  // The reply carries the caller's number, so the page can match replies to calls.
  const Routed version = route(call(7, kToken, "get_app_version"));
  EXPECT_EQ(version.id, 7u);
  EXPECT_EQ(version.reply, R"j({"ok":true,"value":"2.7.1"})j");
  // A facility answers null and acts on the window.
  const Routed facility = route(call(8, kToken, "window:set_fullscreen", {{"fullscreen", true}}));
  EXPECT_EQ(facility.id, 8u);
  EXPECT_EQ(facility.reply, R"j({"ok":true,"value":null})j");
  EXPECT_TRUE(window_.fullscreen);
}

TEST_F(BridgeRouter, RefusesWrongTokensForeignPagesAndForbiddenFacilities) {
  // Wrong or empty tokens and foreign pages all get the same refusal.
  const std::string refused = reply_error(kRefusedOrigin);
  const struct {
    std::string text;
    bool ours;
    std::string reply;
  } cases[] = {
      {call(1, "ffffffffffffffffffffffffffffffff", "get_app_version"), true, refused},
      {call(2, "", "get_app_version"), true, refused},
      {call(3, kToken, "get_app_version"), false, refused},
      {call(4, kToken, "window:set_fullscreen", {{"fullscreen", true}}), false, refused},
      {"not json", false, refused},
      {"not json", true, reply_error("host bridge: malformed message")},
      {R"j({"id":-1,"token":"0123456789abcdef0123456789abcdef","name":"get_app_version"})j", true,
       reply_error("host bridge: malformed message")},
      {call(5, kToken, "window:set_title", {{"title", "x"}}), true,
       reply_error(not_permitted_text("window:set_title"))},
  };
  for (const auto& c : cases) EXPECT_EQ(route(c.text, c.ours).reply, c.reply) << c.text;
  // None of the refused calls reached the window.
  EXPECT_FALSE(window_.fullscreen);
}

TEST(BridgeProtocolPosted, ScriptAndRepliesCarryTheCallNumber) {
  // The script for posted messages holds the token and the app origin, refuses framed pages and
  // uses the WebView message channel.
  const std::string script = bridge_script("feedbeef", Transport::PostedMessages, config::kAppOrigin);
  EXPECT_NE(script.find("var token = \"feedbeef\""), std::string::npos);
  EXPECT_NE(script.find("location.origin !== \"" + std::string(config::kAppOrigin) + "\""), std::string::npos);
  EXPECT_NE(script.find("window.top !== window"), std::string::npos);
  EXPECT_NE(script.find("chrome.webview"), std::string::npos);
  // No '@' remains, so every placeholder was filled.
  EXPECT_EQ(script.find('@'), std::string::npos);  // every placeholder filled
  // The reply travels as a JSON string inside an object with its id.
  EXPECT_EQ(posted_reply(3, R"j({"ok":true,"value":"2.7.1"})j"),
            R"j({"id":3,"reply":"{\"ok\":true,\"value\":\"2.7.1\"}"})j");
  auto parsed = parse_request(R"j({"id":12,"token":"t","name":"n"})j");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed.value().id, 12u);
  // A missing id reads as 0, but an id given as a string is rejected.
  EXPECT_EQ(parse_request(R"j({"token":"t","name":"n"})j").value().id, 0u);
  EXPECT_FALSE(parse_request(R"j({"id":"12","token":"t","name":"n"})j"));
}

}  // namespace
}  // namespace kelvox::bridge
