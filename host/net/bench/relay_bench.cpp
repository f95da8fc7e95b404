// Relay benchmark against a loopback server.
//
// 1. Round trip: proxy_http_request against the curl command-line tool doing
//    the same GET (same headers, same server, a fresh connection each time
//    because the server closes after every answer). Relay side: wall time of
//    the whole call (handle set-up, both log entries, the answer record).
//    curl side: its own %{time_total} per transfer inside one process (no
//    process start-up counted; its handle set-up is not counted either).
//    Rounds alternate between the two so drift hits both alike; the median
//    ratio relay/curl is printed. A second line shows curl with its process
//    start-up included (one process per request) for scale.
// 2. Throughput: 50 callers at once on a thread pool against one caller.
//
// Usage: kelvox_net_bench [rounds=10] [per_round=50] [total_calls=2000]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "net/net_commands.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_app_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using kelvox::net::testing::LoopbackServer;
using kelvox::net::testing::RecordedRequest;
using kelvox::net::testing::Reply;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double since_us(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// One curl process doing `count` transfers; answers each transfer's time_total in µs.
std::vector<double> curl_transfers(const std::string& url, int count, const std::string& config_path) {
  {
    std::ofstream config(config_path);
    for (int i = 0; i < count; ++i) config << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
  }
  const std::string out =
      run("curl -s -H 'Accept: application/json' -K " + config_path + " -w '%{time_total}\\n' 2>/dev/null");
  std::vector<double> times;
  size_t start = 0;
  while (start < out.size()) {
    const size_t end = out.find('\n', start);
    times.push_back(std::stod(out.substr(start, end - start)) * 1e6);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return times;
}

kelvox::net::RelayArgs relay_args(const std::string& url) {
  return {url, "GET", std::map<std::string, std::string>{{"Accept", "application/json"}}, std::nullopt, 30};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  const int per_round = argc > 2 ? std::atoi(argv[2]) : 50;
  const int total_calls = argc > 3 ? std::atoi(argv[3]) : 2000;

  kelvox::net::testing::TempAppDir app;
  const std::string payload(
      R"({"code":1,"msg":"ok","data":{"items":[1,2,3,4,5,6,7,8,9,10],"text":"普通话水平测试 practice set"}})");
  LoopbackServer server([&](const RecordedRequest&) {
    return Reply{200, "OK", {{"Content-Type", "application/json"}}, payload, {}, {}, true};
  });
  const std::string url = server.url("/pcapi/ping");
  const std::string config_path = (app.root() / "curl.cfg").string();

  // Warm-up of both sides (library loading, page cache).
  for (int i = 0; i < 20; ++i) (void)kelvox::net::proxy_http_request(relay_args(url));
  (void)curl_transfers(url, 20, config_path);

  std::vector<double> relay_us, curl_us, curl_process_us;
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < per_round; ++i) {
      const auto start = Clock::now();
      const auto answer = kelvox::net::proxy_http_request(relay_args(url));
      relay_us.push_back(since_us(start));
      if (!answer.ok() || answer.value()["status"] != 200) {
        std::fprintf(stderr, "relay failed: %s\n", answer.ok() ? "status" : answer.error().c_str());
        return 1;
      }
    }
    const auto times = curl_transfers(url, per_round, config_path);
    if (static_cast<int>(times.size()) != per_round) {
      std::fprintf(stderr, "curl gave %zu timings\n", times.size());
      return 1;
    }
    curl_us.insert(curl_us.end(), times.begin(), times.end());
    for (int i = 0; i < 5; ++i) {
      const auto start = Clock::now();
      (void)run("curl -s -o /dev/null -H 'Accept: application/json' '" + url + "'");
      curl_process_us.push_back(since_us(start));
    }
  }
  const double relay_median = median(relay_us), curl_median = median(curl_us);
  std::printf("round trip, %zu calls each side, fresh connection per call\n", relay_us.size());
  std::printf("  relay (whole call)            median %8.1f us\n", relay_median);
  std::printf("  curl CLI (%%{time_total})       median %8.1f us\n", curl_median);
  std::printf("  ratio relay/curl              %.3f  (target <= 1.15)\n", relay_median / curl_median);
  std::printf("  curl CLI incl. process start  median %8.1f us  (ratio relay/that %.3f)\n", median(curl_process_us),
              relay_median / median(curl_process_us));

  auto throughput = [&](int callers) {
    boost::asio::thread_pool pool(static_cast<size_t>(callers));
    std::atomic<int> failures{0};
    const auto start = Clock::now();
    for (int i = 0; i < total_calls; ++i) {
      boost::asio::post(pool, [&] {
        if (!kelvox::net::proxy_http_request(relay_args(url)).ok()) ++failures;
      });
    }
    pool.join();
    const double seconds = since_us(start) / 1e6;
    if (failures > 0) std::fprintf(stderr, "%d calls failed\n", failures.load());
    return total_calls / seconds;
  };
  const double one = throughput(1);
  const double fifty = throughput(50);
  std::printf("throughput, %d calls\n", total_calls);
  std::printf("  1 caller                      %8.0f calls/s\n", one);
  std::printf("  50 concurrent callers         %8.0f calls/s  (%.2fx of 1 caller, %ld cores)\n", fifty, fifty / one,
              ::sysconf(_SC_NPROCESSORS_ONLN));
  return 0;
}
