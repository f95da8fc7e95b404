// Latency from the stop message to the final result for a 60-second answer,
// over a real WebSocket on loopback, with the audio streamed in the kit's
// chunk size and interim results on (as the kit asks). The answer is the
// espeak-ng fixture "ma1 ma2 ma3 ma4" repeated with pauses up to 60 s,
// evaluated against the matching reference text.
//   evalsvc_latency_bench [--benchmark_repetitions=N]
// Prints the median and p95 of the stop → final time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include <kelvox/eval/evaluator.hpp>

#include "eval_service.hpp"
#include "test_client.hpp"
#include "test_server.hpp"
#include "token_authority.hpp"

namespace {

using namespace kelvox::evalsvc;

constexpr const char* kAppId = "6f1c2a8e-3b4d-4e5f-9a7b-0c1d2e3f4a5b";
constexpr const char* kSecret = "0123456789abcdef";
constexpr std::size_t kKitChunkBytes = 2730;  // about 85 ms of 16 kHz audio, as the kit sends

struct Fixture {
  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("evalsvc-bench-" + random_hex(6));
    service = std::make_unique<Service>(Config{kAppId, kSecret, dir, server.origin() + "/eval"});
    server.serve(*service);
    const auto phrase = kelvox::eval::load_wav(EVALSVC_SPEECH_WAV).samples;
    const std::vector<std::int16_t> pause(16000 * 4 / 10, 0);
    std::vector<std::int16_t> answer;
    while (answer.size() < 60u * 16000) {
      answer.insert(answer.end(), phrase.begin(), phrase.end());
      answer.insert(answer.end(), pause.begin(), pause.end());
      ref_text += "妈(ma1)麻(ma2)马(ma3)骂(ma4)";
    }
    answer.resize(60u * 16000);
    audio = testing::pcm_bytes(answer);
  }
  ~Fixture() { std::filesystem::remove_all(dir); }

  std::string token() {
    const auto answer =
        testing::request_token(server.port(), kAppId, kSecret, testing::now_millis(), "bench" + random_hex(8));
    return nlohmann::json::parse(answer.body).at("token").get<std::string>();
  }

  testing::TestServer server;
  std::filesystem::path dir;
  std::unique_ptr<Service> service;
  std::vector<std::uint8_t> audio;
  std::string ref_text;
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_StopToFinal60s(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    const auto token = f.token();
    testing::WsClient client(f.server.port(), testing::ws_target(token));
    client.send_text(testing::start_message(token, "chapter", f.ref_text, true).dump());
    if (client.receive().value("type", "") != "started") {
      state.SkipWithError("not started");
      break;
    }
    for (std::size_t at = 0; at < f.audio.size(); at += kKitChunkBytes) {
      client.send_binary(std::span(f.audio).subspan(at, std::min(kKitChunkBytes, f.audio.size() - at)));
    }
    const auto stop = std::chrono::steady_clock::now();
    client.send_text(R"({"cmd":"stop"})");
    bool got_final = false;
    for (auto message = client.receive(); !message.contains("closed"); message = client.receive()) {
      if (message.value("type", "") == "final") {
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - stop).count());
        got_final = true;
        break;
      }
    }
    if (!got_final) {
      state.SkipWithError("no final result");
      break;
    }
  }
}

double percentile(const std::vector<double>& values, double p) {
  auto sorted = values;
  std::sort(sorted.begin(), sorted.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

BENCHMARK(BM_StopToFinal60s)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("p95", [](const std::vector<double>& v) { return percentile(v, 0.95); })
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
