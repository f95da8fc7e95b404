// Fifty relay calls at once: through the host's dispatcher while its calling
// thread keeps answering synchronous commands, and on a pool wide enough that
// all fifty are in flight together.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "commands/dispatcher.hpp"
#include "net/net_commands.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_app_dir.hpp"

namespace kelvox::net {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::Reply;

// Used as the number of calls sent, the width of the pool in the second test and the count the
// gated server waits for, so changing it changes every expectation below at once.
constexpr int kCalls = 50;

// Each relayed call must log one request line and one answer line. Both counts must equal kCalls,
// so a failed call, or an answer line without " status=200 ", leaves the answer count short.
void expect_every_call_logged_whole(const testing::TempAppDir& app) {
  int requests = 0, answers = 0;
  for (const auto& entry : app.entries("http")) {
    if (entry.message.starts_with("→ GET http://127.0.0.1:")) ++requests;
    if (entry.message.starts_with("← GET http://127.0.0.1:") &&
        entry.message.find(" status=200 ") != std::string::npos) {
      ++answers;
    }
  }
  EXPECT_EQ(requests, kCalls);
  EXPECT_EQ(answers, kCalls);
}

TEST(RelayConcurrency, FiftyCallsCompleteWhileTheDispatcherThreadKeepsAnswering) {
  testing::TempAppDir app;
  // Every reply is held back 100ms, so the fifty calls overlap in time and the loop below gets
  // several turns while they are still running.
  LoopbackServer server([](const RecordedRequest& req) { return Reply{200, "OK", {}, "for " + req.target, 100ms}; });
  commands::Dispatcher dispatcher(commands::Services{});

  // The callbacks run off the calling thread, so the mutex guards the answers vector. done is
  // atomic so the loop can read it without taking the lock.
  std::mutex mutex;
  std::vector<std::optional<Answer>> answers(kCalls);
  std::atomic<int> done{0};
  for (int i = 0; i < kCalls; ++i) {
    const nlohmann::json args{
        {"url", server.url("/call/" + std::to_string(i))}, {"method", "get"}, {"timeoutSecs", 30}};
    // i is captured by value so each callback writes only its own slot. The rest is captured by
    // reference, which stays valid because the test waits for done to reach kCalls before leaving.
    dispatcher.invoke("proxy_http_request", args, [&, i](Answer answer) {
      std::lock_guard lock(mutex);
      answers[static_cast<size_t>(i)] = std::move(answer);
      ++done;
    });
  }
  // Every task was handed over; the calling thread is free at once.
  EXPECT_LT(done.load(), kCalls);

  // Counts the synchronous greets answered while relay calls were still pending. If the calling
  // thread were blocked by the relay, this would stay near zero.
  int answered_meanwhile = 0;
  while (done.load() < kCalls) {
    bool replied = false;
    // replied is a plain bool read right after invoke returns, which only works because greet
    // answers inline on this thread.
    dispatcher.invoke("greet", nlohmann::json{{"name", "main"}}, [&](Answer answer) { replied = answer.ok(); });
    ASSERT_TRUE(replied) << "a synchronous command answers before invoke returns";
    ++answered_meanwhile;
    std::this_thread::sleep_for(5ms);
  }
  dispatcher.drain();
  // Fifty calls of 100ms each, even if all ran fully in parallel, take about 100ms. At 5ms or more
  // per loop turn that allows about 20 greets, so more than 10 leaves some margin.
  EXPECT_GT(answered_meanwhile, 10);

  // Each slot is checked against its own index, so an answer stored under the wrong call shows up
  // as a body mismatch.
  for (int i = 0; i < kCalls; ++i) {
    const auto& answer = answers[static_cast<size_t>(i)];
    ASSERT_TRUE(answer.has_value() && answer->ok()) << i;
    EXPECT_EQ(answer->value()["status"], 200);
    EXPECT_EQ(answer->value()["body"], "for /call/" + std::to_string(i));
  }
  expect_every_call_logged_whole(app);
}

TEST(RelayConcurrency, FiftyCallsCanAllBeInFlightTogether) {
  testing::TempAppDir app;
  std::mutex gate_mutex;
  std::condition_variable gate;
  // arrived counts requests that reached the handler and peak keeps the highest count seen. Both
  // are guarded by gate_mutex, since each request runs the handler on its own thread.
  int arrived = 0, peak = 0;
  // The server answers nobody until all fifty requests have arrived.
  LoopbackServer server([&](const RecordedRequest& req) {
    std::unique_lock lock(gate_mutex);
    peak = std::max(peak, ++arrived);
    gate.notify_all();
    // Each handler blocks for up to 20s until all kCalls requests have arrived, and notify_all
    // wakes the earlier ones when the last one comes in. If fewer than fifty calls could be in
    // flight at once, the handlers would wait out the 20s and peak would stay below kCalls.
    gate.wait_for(lock, 20s, [&] { return arrived >= kCalls; });
    return Reply{200, "OK", {}, req.target};
  });

  // One thread per call, so the pool itself never limits how many calls are in flight.
  boost::asio::thread_pool pool(kCalls);
  std::mutex mutex;
  std::vector<std::optional<Answer>> answers(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    boost::asio::post(pool, [&, i] {
      // Calls the relay directly rather than through the dispatcher. The fields are URL, method,
      // headers, body and a timeout in seconds.
      Answer answer = proxy_http_request({server.url("/" + std::to_string(i)), "GET", std::nullopt, std::nullopt, 30});
      std::lock_guard lock(mutex);
      answers[static_cast<size_t>(i)] = std::move(answer);
    });
  }
  // join returns only after every posted task has finished, so the answers vector is complete and
  // no task still refers to the locals.
  pool.join();

  EXPECT_EQ(peak, kCalls);
  for (int i = 0; i < kCalls; ++i) {
    const auto& answer = answers[static_cast<size_t>(i)];
    ASSERT_TRUE(answer.has_value() && answer->ok()) << i << ": " << (answer ? answer->error() : "no answer");
    EXPECT_EQ(answer->value()["body"], "/" + std::to_string(i));
  }
  expect_every_call_logged_whole(app);
}

}  // namespace
}  // namespace kelvox::net
