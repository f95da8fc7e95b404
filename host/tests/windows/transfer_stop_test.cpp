// Closing the application ends WinHTTP exchanges in flight: a relay call and
// an upload waiting on a server that never answers end as soon as the stop
// comes, with the aborted cause, long before any time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "loopback_listener.hpp"
#include "net/net_commands.hpp"
#include "net/transfer_stop.hpp"
#include "temp_home.hpp"

namespace kelvox::net {
namespace {

using namespace std::chrono_literals;

// Runs `call` while another thread stops `stop` after a moment; answers what
// the call answered and how long it took.
template <class Call>
std::pair<Answer, std::chrono::steady_clock::duration> stopped_during(TransferStop& stop, Call call) {
  // The closer waits 500 ms so the call is already blocked in its exchange when the stop arrives.
  std::thread closer([&] {
    std::this_thread::sleep_for(500ms);
    stop.stop();
  });
  const auto start = std::chrono::steady_clock::now();
  Answer answer = call();
  const auto took = std::chrono::steady_clock::now() - start;
  // Joining before returning keeps the thread from outliving stop, which it holds by reference.
  closer.join();
  return {std::move(answer), took};
}

// The listener takes the connection but never answers, so only the stop or the time-out can end
// the call.
TEST(HostWinTransferStop, StoppingAbortsARelayCallToASilentServer) {
  testing::TempHome home;
  testing::Listener silent;
  TransferStop stop;
  CallContext context;
  // The call sees the stop only through context.stop; without it the stop thread could not reach
  // the exchange.
  context.stop = &stop;
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/hang";
  const auto [answer, took] = stopped_during(stop, [&] {
    return proxy_http_request({url, "GET", {}, {}, std::nullopt}, context);  // 30 s time-out
  });
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "请求失败: aborted: the application is closing");
  // Ten seconds is far below the relay's own time-out, so passing shows that the stop, not the
  // clock, ended the call.
  EXPECT_LT(took, 10s) << "ended by the stop, not by the time-out";
}

TEST(HostWinTransferStop, StoppingAbortsAnUploadToASilentServer) {
  testing::TempHome home;
  testing::Listener silent;
  const auto file = home.app_dir() / "a.wav";
  std::filesystem::create_directories(home.app_dir());
  // A few bytes are written so the upload has a real file to send before it stalls.
  std::ofstream(file, std::ios::binary) << "RIFF";
  TransferStop stop;
  CallContext context;
  context.stop = &stop;
  UploadFileArgs args;
  args.filePath = file.string();
  args.uploadHost = "http://127.0.0.1:" + std::to_string(silent.port());
  args.uploadToken = "given:tok:en";
  const auto [answer, took] = stopped_during(stop, [&] { return upload_single_file_to_qiniu(args, context); });
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "上传到七牛云失败 " + args.filePath + ": aborted: the application is closing");
  // The bound is well under the upload's stall limit, so the abort must come from the stop.
  EXPECT_LT(took, 10s) << "ended by the stop, not by the stall limit";
}

// No stop is ever signalled here, so the call must end on its own.
TEST(HostWinTransferStop, ASilentServerEndsOnTheRelaysBudgetWithoutAStop) {
  testing::TempHome home;
  testing::Listener silent;
  TransferStop stop;
  CallContext context;
  context.stop = &stop;
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/hang";
  const auto start = std::chrono::steady_clock::now();
  // The last request field is given as 2 in place of nullopt, and the call must then end with the
  // time-out message.
  const Answer answer = proxy_http_request({url, "GET", {}, {}, 2}, context);
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().starts_with("请求失败: Operation timed out after ")) << answer.error();
  // The twenty-second bound fails the test if the given budget is ignored and the call waits out a
  // longer default.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(HostWinTransferStop, NothingStartsOnceStopped) {
  testing::TempHome home;
  testing::Listener silent;
  TransferStop stop;
  // Stopping before the call checks that an already-stopped TransferStop refuses to begin the
  // exchange at all.
  stop.stop();
  CallContext context;
  context.stop = &stop;
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
  const Answer answer = proxy_http_request({url, "GET", {}, {}, std::nullopt}, context);
  ASSERT_FALSE(answer.ok());
  // The refusal uses the same aborted text as a stop in mid-flight, so callers see one cause.
  EXPECT_EQ(answer.error(), "请求失败: aborted: the application is closing");
}

}  // namespace
}  // namespace kelvox::net
