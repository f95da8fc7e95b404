/*
 * Tests the bridge protocol and its facilities. Requests parse into a token, a name and object
 * args; replies use the ok/value or ok/error envelope; and each new token is a fresh 32-character
 * string placed in the page script. Facility calls run against FakeWindow, which records what it
 * was asked to do, so the tests can check which calls ran, which were refused by the permission
 * list, the URL allow-list or the argument checks, and which reveal paths stay inside the
 * application data.
 */
#include <gtest/gtest.h>

#include "bridge/bridge_protocol.hpp"
#include "bridge/facilities.hpp"
#include "config/app_config.hpp"
#include "temp_home.hpp"

#include <algorithm>
#include <fstream>

namespace kelvox::bridge {
namespace {

TEST(HostBridgeProtocol, ParsesRequests) {
  // A request needs a string token and a name; args are kept as given.
  auto r = parse_request(R"j({"token":"t","name":"greet","args":{"name":"x"}})j");
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().token, "t");
  EXPECT_EQ(r.value().name, "greet");
  EXPECT_EQ(r.value().args["name"], "x");
  // Missing args become an empty object.
  EXPECT_TRUE(parse_request(R"j({"token":"t","name":"get_app_version"})j").value().args.is_object());
  // Each of these lacks a JSON object, a string token or a name.
  for (const char* bad : {"", "nope", "[]", R"j({"name":"x"})j", R"j({"token":1,"name":"x"})j", R"j({"token":"t"})j"}) {
    EXPECT_FALSE(parse_request(bad)) << bad;
  }
}

TEST(HostBridgeProtocol, ReplyEnvelope) {
  // ordered_json keeps insertion order, so "b" stays before "a" in the dump.
  nlohmann::ordered_json v;
  v["b"] = 1;
  v["a"] = nullptr;
  EXPECT_EQ(reply_value(v), R"j({"ok":true,"value":{"b":1,"a":null}})j");
  EXPECT_EQ(reply_error("打开日志目录失败: x"), R"j({"ok":false,"error":"打开日志目录失败: x"})j");
  // The invalid byte 0xFF becomes U+FFFD (EF BF BD) instead of making the dump fail.
  EXPECT_EQ(reply_value("bad \xff"), "{\"ok\":true,\"value\":\"bad \xEF\xBF\xBD\"}");
}

TEST(HostBridgeProtocol, ScriptCarriesTheTokenAndHandler) {
  const std::string token = new_token();
  // A token has 32 characters and differs on each call.
  EXPECT_EQ(token.size(), 32u);
  EXPECT_NE(token, new_token());
  const std::string script = bridge_script(token);
  EXPECT_NE(script.find("\"" + token + "\""), std::string::npos);
  EXPECT_NE(script.find(std::string("messageHandlers.") + std::string(kHandlerName)), std::string::npos);
  EXPECT_NE(script.find("window.top !== window"), std::string::npos);
}

// Records every request it gets; a non-empty relaunch_failure makes relaunch fail with that text.
class FakeWindow final : public FacilityTarget {
 public:
  void set_fullscreen(bool on) override { fullscreen = on; }
  bool is_fullscreen() override { return fullscreen; }
  bool is_maximized() override { return false; }
  bool is_visible() override { return true; }
  bool is_focused() override { return true; }
  std::pair<int, int> inner_size() override { return {1250, 900}; }
  std::string title() override { return "Kelvox"; }
  void toggle_maximize() override { ++toggles; }
  Result<std::monostate> open_url(const std::string& url) override {
    opened.push_back(url);
    return std::monostate{};
  }
  Result<std::monostate> reveal(const std::string& path) override {
    revealed.push_back(path);
    return std::monostate{};
  }
  void exit_process(int code) override { exit_code = code; }
  Result<std::monostate> relaunch() override {
    if (!relaunch_failure.empty()) return fail(relaunch_failure);
    relaunched = true;
    return std::monostate{};
  }
  std::string relaunch_failure;
  bool fullscreen = false;
  int toggles = 0;
  int exit_code = -1;
  bool relaunched = false;
  std::vector<std::string> opened;
  std::vector<std::string> revealed;
};

TEST(HostFacilities, PermittedOperationsRun) {
  FakeWindow w;
  using nlohmann::json;
  // Setting fullscreen and reading it back checks both directions.
  EXPECT_TRUE(call_facility("window:set_fullscreen", json{{"fullscreen", true}}, w));
  EXPECT_EQ(call_facility("window:is_fullscreen", json::object(), w).value(), true);
  EXPECT_TRUE(call_facility("window:set_fullscreen", json{{"fullscreen", false}}, w));
  EXPECT_EQ(call_facility("window:is_fullscreen", json::object(), w).value(), false);
  // The size is answered as an object with width and height.
  EXPECT_EQ(call_facility("window:inner_size", json::object(), w).value().dump(), R"j({"width":1250,"height":900})j");
  EXPECT_EQ(call_facility("window:title", json::object(), w).value(), "Kelvox");
  EXPECT_TRUE(call_facility("window:toggle_maximize", json::object(), w));
  EXPECT_EQ(w.toggles, 1);
  EXPECT_TRUE(call_facility("opener:open_url", json{{"url", "https://example.com"}}, w));
  EXPECT_EQ(w.opened, std::vector<std::string>{"https://example.com"});
  // The exit code is passed through unchanged.
  EXPECT_TRUE(call_facility("process:exit", json{{"code", 3}}, w));
  EXPECT_EQ(w.exit_code, 3);
  EXPECT_TRUE(call_facility("process:relaunch", json::object(), w));
  EXPECT_TRUE(w.relaunched);
}

TEST(HostFacilities, AFailedRelaunchIsAnsweredAsAFailure) {
  FakeWindow w;
  // The failure text is answered as it was given, and exit is never called.
  w.relaunch_failure = "the application could not be restarted: no such file";
  auto r = call_facility("process:relaunch", nlohmann::json::object(), w);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), w.relaunch_failure);
  EXPECT_FALSE(w.relaunched);
  EXPECT_EQ(w.exit_code, -1) << "the window stays";
}

TEST(HostFacilities, UpdaterNeedsAnInstaller) {
  FakeWindow w;  // a host without an update installer (e.g. no window) answers with an error
  // A target that cannot install updates answers with an error instead of being refused.
  auto r = call_facility("updater:check", nlohmann::json::object(), w);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "updater:check is not available in this host");
}

TEST(HostFacilities, EverythingElseIsRefused) {
  FakeWindow w;
  using nlohmann::json;
  // Names outside the permission list are refused with not_permitted_text.
  for (const char* name : {"window:minimize", "window:set_title", "window:set_size", "window:set_position",
                           "window:close", "shell:open", "fs:write_file"}) {
    auto r = call_facility(name, json::object(), w);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), not_permitted_text(name));
  }
  // A file URL fails the opener's allow-list and nothing is opened.
  auto file = call_facility("opener:open_url", json{{"url", "file:///etc/passwd"}}, w);
  EXPECT_EQ(file.error(), "opener:open_url not allowed for file:///etc/passwd");
  EXPECT_TRUE(w.opened.empty());
  // A wrong argument type is reported in the command error format, and the window is not changed.
  auto bad = call_facility("window:set_fullscreen", json{{"fullscreen", "yes"}}, w);
  EXPECT_EQ(bad.error(),
            "invalid args `fullscreen` for command `window:set_fullscreen`: invalid type: string \"yes\", expected a "
            "boolean");
  EXPECT_FALSE(w.fullscreen);
}

// Every permitted facility has its row, and every row is permitted.
TEST(HostFacilities, TableAndPermissionListAgree) {
  // There are 16 facilities, and each is permitted by the config.
  const auto names = facility_names();
  EXPECT_EQ(names.size(), 16u);
  for (auto name : names) EXPECT_TRUE(config::facility_permitted(name)) << name;
  for (const char* permitted : {"window:set_fullscreen", "window:title", "opener:reveal", "process:relaunch",
                                "updater:check", "updater:install"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), permitted), names.end()) << permitted;
  }
}

TEST(HostFacilities, RevealShowsOnlyFoldersOfTheApplicationData) {
  namespace fs = std::filesystem;
  testing::TempHome home;
  // A recordings folder inside the temporary home's application directory, holding one file.
  const fs::path recordings = home.app_dir() / "20250307" / "09-05";
  fs::create_directories(recordings);
  std::ofstream(recordings / "a.wav") << "RIFF";
  // A sibling folder next to the application directory, outside it.
  fs::create_directories(home.root() / "oravia-other");
  std::error_code no_links;  // Wine has no symbolic links: the link case is left out there
  // A link inside the data that leads out to /etc; the error code keeps a failed link from
  // throwing.
  fs::create_symlink("/etc", home.app_dir() / "link-out", no_links);
  // Both reveals should name the folder's canonical path: revealing a file shows its folder.
  const std::string real_dir = fs::canonical(recordings).string();
  FakeWindow w;
  using nlohmann::json;
  EXPECT_TRUE(call_facility("opener:reveal", json{{"path", (recordings / "a.wav").string()}}, w));
  EXPECT_TRUE(call_facility("opener:reveal", json{{"path", recordings.string()}}, w));
  EXPECT_EQ(w.revealed, (std::vector<std::string>{real_dir, real_dir}));
  // The outside paths are system paths, a ".." escape, the sibling folder, the link and a path
  // that does not exist.
  for (const fs::path& outside :
       {fs::path("/etc/passwd"), fs::path("/etc"), home.app_dir() / ".." / "oravia-other", home.root() / "oravia-other",
        home.app_dir() / "link-out", home.app_dir() / "missing"}) {
    // The link case is skipped when the link could not be made.
    if (no_links && outside == home.app_dir() / "link-out") continue;
    auto r = call_facility("opener:reveal", json{{"path", outside.string()}}, w);
    ASSERT_FALSE(r) << outside;
    // The error starts with the refused path and may add detail after it.
    EXPECT_TRUE(r.error().starts_with("opener:reveal not allowed for " + outside.string())) << r.error();
  }
  // Only the two allowed reveals were recorded.
  EXPECT_EQ(w.revealed.size(), 2u);
}

}  // namespace
}  // namespace kelvox::bridge
