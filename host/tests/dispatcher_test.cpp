/*
 * Exercises the command dispatcher through its public calls, using services built from probe,
 * device and opener fakes that return empty results or do nothing. Commands are looked up by exact
 * name in a table of seventeen, and each is marked Sync or Task. invoke hands the answer to a
 * callback, invoke_and_wait returns it, and drain waits for queued worker jobs. Argument decoding
 * is checked through the exact error text it produces. Tests that write files first set up a
 * TempHome, whose app_dir and logs give the expected paths.
 */
#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "temp_home.hpp"

namespace kelvox::commands {
namespace {
using nlohmann::json;

// Reports nothing about the system; decode_console_text passes bytes through unchanged.
class NullProbe final : public platform::SystemProbe {
 public:
  platform::OsSnapshot snapshot() override { return {}; }
  std::string computer_type() override { return "未知"; }
  std::string network_type() override { return "未知"; }
  std::optional<std::string> windows_edition(const std::string&) override { return std::nullopt; }
  std::string decode_console_text(const std::string& b) override { return b; }
};
// Lists no audio endpoints and returns the camera list as the JSON text "[]" with no error.
class NullDevices final : public platform::Devices {
 public:
  platform::AudioEndpoints audio_endpoints() override { return {}; }
  CameraList cameras() override { return {"[]", std::nullopt}; }
  platform::Done open_sound_settings() override { return std::monostate{}; }
};
// Accepts every open request without acting, so commands that open things succeed without touching
// the desktop.
class NullOpener final : public platform::UrlOpener {
 public:
  platform::Done open_url(const std::string&) override { return std::monostate{}; }
  platform::Done open_path(const std::filesystem::path&) override { return std::monostate{}; }
  platform::Done reveal(const std::filesystem::path&) override { return std::monostate{}; }
};

// The network address is loopback port 9 with a 500 ms limit; check_network below expects to find
// nothing listening there.
Services fake_services() {
  return Services{{std::make_shared<NullProbe>(), std::make_shared<NullDevices>(), std::make_shared<NullOpener>()},
                  "127.0.0.1:9",
                  std::chrono::milliseconds(500)};
}

// mode_of is static and needs no instance. The bool adds as 0 or 1, so tasks counts the names
// whose mode is Task.
TEST(HostDispatcher, TableHasSeventeenCommandsThreeOfThemTasks) {
  const auto names = Dispatcher::command_names();
  ASSERT_EQ(names.size(), 17u);
  int tasks = 0;
  for (auto n : names) tasks += Dispatcher::mode_of(n) == Mode::Task;
  EXPECT_EQ(tasks, 3);
  EXPECT_EQ(Dispatcher::mode_of("proxy_http_request"), Mode::Task);
  EXPECT_EQ(Dispatcher::mode_of("save_recording"), Mode::Sync);
}

// Lookup is exact: a changed case, camelCase, a trailing space or the empty name each fail with
// unknown_command_text of that same name.
TEST(HostDispatcher, NamesAreCaseSensitive) {
  Dispatcher d(fake_services(), 1);
  for (const char* name : {"Greet", "GET_APP_VERSION", "getAppVersion", "greet ", ""}) {
    auto r = d.invoke_and_wait(name, json::object());
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), unknown_command_text(name));
  }
  // Only the exact name succeeds, and it answers with the version string.
  EXPECT_EQ(d.invoke_and_wait("get_app_version", json::object()).value(), "2.7.1");
}

// A Sync command runs its callback before invoke returns, so a plain bool captured by reference is
// enough. Extra keys such as "unused" are ignored.
TEST(HostDispatcher, SyncCommandsReplyBeforeReturning) {
  Dispatcher d(fake_services(), 1);
  bool replied = false;
  d.invoke("greet", json{{"name", "x"}, {"unused", 1}}, [&](Answer a) {
    replied = true;
    EXPECT_EQ(a.value(), "Hello, x! You've been greeted from C++!");
  });
  EXPECT_TRUE(replied);
}

// Keys are decoded in the command's declared order, and the first failure ends decoding. For
// save_recording the bad data is therefore reported, even though recordingType is also missing.
// Errors take the form "invalid args `key` for command `name`: reason".
TEST(HostDispatcher, DecodingStopsAtTheFirstBadKeyInTableOrder) {
  testing::TempHome home;
  Dispatcher d(fake_services(), 1);
  // fileName is fine, data is bad, recordingType is missing: data is reported.
  auto r = d.invoke_and_wait("save_recording", json{{"fileName", "a"}, {"data", {1, -1}}});
  EXPECT_EQ(r.error(), "invalid args `data` for command `save_recording`: invalid value: integer `-1`, expected u8");
  auto missing = d.invoke_and_wait("save_recording", json{{"data", {1}}, {"recordingType", "t"}});
  EXPECT_EQ(missing.error(), "invalid args `fileName` for command `save_recording`: missing field `fileName`");
  // No folder exists afterwards, showing that the command body did not run after a decode failure.
  EXPECT_FALSE(std::filesystem::exists(home.app_dir()));  // nothing ran
  // A type mismatch names both the value found and the type expected.
  auto relay = d.invoke_and_wait("proxy_http_request", json{{"url", "http://x"}, {"method", 1}});
  EXPECT_EQ(relay.error(),
            "invalid args `method` for command `proxy_http_request`: invalid type: integer `1`, expected a string");
}

// With four workers, four Task invocations must run off the caller's thread. The file path does
// not exist, so every answer is an error. drain returns only after the callbacks finish, and only
// then are the counters read.
TEST(HostDispatcher, TaskCommandsRunOnWorkersConcurrently) {
  Dispatcher d(fake_services(), 4);
  const auto caller = std::this_thread::get_id();
  std::atomic<int> done{0};
  std::atomic<bool> off_thread{true};
  for (int i = 0; i < 4; ++i) {
    d.invoke("upload_single_file_to_qiniu",
             json{{"filePath", "/nonexistent/file.wav"}, {"accessKey", "a"}, {"secretKey", "s"}, {"bucket", "b"}},
             [&](Answer a) {
               // Atomics are used because the callbacks run on worker threads.
               if (std::this_thread::get_id() == caller) off_thread = false;
               EXPECT_FALSE(a);  // the file does not exist
               ++done;
             });
  }
  d.drain();
  EXPECT_EQ(done.load(), 4);
  EXPECT_TRUE(off_thread.load());
}

// A null module falls back to "ui". A null keepDays uses the default retention, so the file
// written just now is not removed and the count is 0.
TEST(HostDispatcher, LogCommandsDefaults) {
  testing::TempHome home;
  Dispatcher d(fake_services(), 1);
  EXPECT_TRUE(d.invoke_and_wait("write_client_log", json{{"level", "warn"}, {"module", nullptr}, {"message", "m"}})
                  .value()
                  .is_null());
  const std::string text = d.invoke_and_wait("read_today_log", json::object()).value();
  EXPECT_NE(text.find("[WARN] [ui] m\n"), std::string::npos);
  EXPECT_EQ(d.invoke_and_wait("cleanup_logs", json{{"keepDays", nullptr}}).value(), 0);
  EXPECT_EQ(d.invoke_and_wait("get_log_dir", json::object()).value(), home.logs().string());
  EXPECT_TRUE(d.invoke_and_wait("open_log_dir", json::object()).value().is_null());
}

// invoke_and_wait blocks until the answer is ready, whatever thread produces it.
TEST(HostDispatcher, CheckNetworkBlocksTheCallerUntilDone) {
  Dispatcher d(fake_services(), 1);
  const auto r = d.invoke_and_wait("check_network", json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value()["connected"], false);  // port 9 on loopback: nothing listens
}

}  // namespace
}  // namespace kelvox::commands
