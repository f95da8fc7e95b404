// kelvox_backend_abuse [--check]: a bounded loopback abuse run against the real
// backend. For a fixed time, floods come from their own loopback addresses
// (deep JSON, oversized and slow bodies, 200 idle connections, sign-in
// guessing, SMS-code guessing, WebSocket upgrades) while a well-behaved client
// keeps signing in and reading /pcapi/personal/index. Prints that client's
// latency (backend/bench/abuse_p99.sh runs it alone as the benchmark); with
// --check, fails when that client saw any error or refusal or the server died.
// Latency is never asserted here: it depends on what else runs on the machine.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "backend_harness.hpp"
#include "raw_connection.hpp"

using namespace kelvox::backend::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kDuration = std::chrono::seconds(8);

std::string post(int port, const std::string& path, const std::string& body, bool close_after = true) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         (close_after ? "\r\nConnection: close" : "") + "\r\n\r\n" + body;
}

// Runs fn repeatedly until the end time (each flood is bounded by time and count).
template <class Fn>
std::thread flood(Clock::time_point end, int max_rounds, Fn fn) {
  return std::thread([end, max_rounds, fn]() mutable {
    for (int i = 0; i < max_rounds && Clock::now() < end; ++i) {
      try {
        fn(i);
      } catch (const std::exception&) {
      }
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc > 1 && std::string(argv[1]) == "--check";
  BackendProcess server({"--sms-interval", "0", "--header-timeout-ms", "3000"});
  const int port = server.port();
  const std::string good_mobile = "13900009000", victim = "13900009001";
  server.register_and_login(good_mobile, "goodpass1");
  server.register_and_login(victim, "victimpass");

  const auto end = Clock::now() + kDuration;
  std::vector<std::thread> floods;
  std::string deep(400000, '[');
  deep += std::string(400000, ']');
  floods.push_back(flood(end, 40, [&](int) {
    RawConnection c(port, "127.0.0.2");
    c.send_all(post(port, "/pcapi/personal/index", deep));
    c.receive(5000);
  }));
  floods.push_back(flood(end, 200, [&](int) {  // oversized: announced far beyond the limit
    RawConnection c(port, "127.0.0.3");
    c.send_all("POST /storage/upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nContent-Type: multipart/form-data; boundary=x\r\nContent-Length: 900000000\r\n\r\n--x\r\n");
    c.receive(2000);
  }));
  floods.push_back(std::thread([&] {  // slow bodies: a byte every 200 ms
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 10; ++i) {
      slow.push_back(std::make_unique<RawConnection>(port, "127.0.0.4"));
      slow.back()->send_all("POST /pcapi/personal/index HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n");
    }
    while (Clock::now() < end) {
      for (auto& c : slow) c->send_all("{");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }));
  std::vector<std::unique_ptr<RawConnection>> idle;  // 200 idle connections from four addresses
  for (int i = 0; i < 200; ++i) {
    const std::string from = "127.0.1." + std::to_string(1 + i % 4);
    idle.push_back(std::make_unique<RawConnection>(port, from.c_str()));
  }
  for (int t = 0; t < 2; ++t)
    floods.push_back(flood(end, 400, [&, t](int i) {  // sign-in guessing: the victim, then random numbers
      const std::string mobile = i % 2 ? victim : "1390001" + std::to_string(1000 + (i * 2 + t) % 9000);
      RawConnection c(port, "127.0.0.5");
      c.send_all(post(port, "/pcapi/pc_user/login",
                      R"({"mobile":")" + mobile + R"(","password":"guess)" + std::to_string(i) + "\"}"));
      c.receive(5000);
    }));
  floods.push_back(flood(end, 400, [&](int i) {  // SMS-code guessing
    if (i % 20 == 0) {
      RawConnection s(port, "127.0.0.6");
      s.send_all(post(port, "/pcapi/pc_user/sendSms", R"({"mobile":"13900009002","event":"register"})"));
      s.receive(5000);
    }
    RawConnection c(port, "127.0.0.6");
    char code[8];
    std::snprintf(code, sizeof code, "%06d", i * 7919 % 1000000);
    c.send_all(post(port, "/pcapi/pc_user/register",
                    std::string(R"({"mobile":"13900009002","password":"secret123","captcha":")") + code + "\"}"));
    c.receive(5000);
  }));
  floods.push_back(flood(end, 400, [&](int i) {  // WebSocket upgrades with no or a made-up token
    RawConnection c(port, "127.0.0.7");
    c.send_all("GET /eval/ws" + std::string(i % 2 ? "?token=0badc0de" : "") +
               " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    c.receive(3000);
  }));

  // The well-behaved client: sign in, then read the personal record ten times.
  std::vector<double> latencies;
  int errors = 0;
  while (Clock::now() < end) {
    auto timed = [&](auto fn) {
      const auto t0 = Clock::now();
      bool ok = false;
      try {
        ok = fn();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "good client: %s\n", e.what());
      }
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (!ok) ++errors;
    };
    std::string token;
    timed([&] {
      const Json r = server.api("/pc_user/login", {{"mobile", good_mobile}, {"password", "goodpass1"}});
      if (r["code"] != 1) {
        std::fprintf(stderr, "good client sign-in: %s\n", r.dump().c_str());
        return false;
      }
      token = r["data"]["userInfo"]["token"].get<std::string>();
      return true;
    });
    for (int i = 0; i < 10 && !token.empty(); ++i)
      timed([&] {
        const Json r = server.api("/personal/index", Json::object(), token);
        if (r["code"] != 1) std::fprintf(stderr, "good client read: %s\n", r.dump().c_str());
        return r["code"] == 1;
      });
  }
  for (auto& t : floods) t.join();
  idle.clear();

  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double p) {
    return latencies.empty()
               ? 0.0
               : latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(p * latencies.size()))];
  };
  std::printf("abuse suite: well-behaved client %zu requests, %d errors, p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
              latencies.size(), errors, pct(0.5), pct(0.99), latencies.empty() ? 0.0 : latencies.back());
  if (!check) return 0;
  if (!server.alive()) {
    std::printf("FAILED: the backend did not survive the floods\n");
    return 1;
  }
  if (latencies.size() < 50 || errors > 0) {
    std::printf("FAILED: the well-behaved client must be served throughout with no error or refusal\n");
    return 1;
  }
  return 0;
}
