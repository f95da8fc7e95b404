// save_recording of a 3-minute answer: ≈5.8 MB of WAV bytes arriving as a
// ≈20 MB JSON array inside the bridge's message, read, decoded and written,
// against a plain write of the bytes.
// Run: build-host/host/bench/host_recording_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "bridge/bridge_protocol.hpp"
#include "commands/args_json.hpp"
#include "commands/command_table.hpp"
#include "commands/recording.hpp"

namespace {

constexpr size_t kBytes = 180 * 16000 * 2 + 44;  // 3 min, 16 kHz, 16-bit mono, WAV header

std::filesystem::path bench_home() {
  static const std::filesystem::path home = [] {
    auto p = std::filesystem::temp_directory_path() / ("kelvox-rec-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    ::setenv("LOCALAPPDATA", p.c_str(), 1);
    return p;
  }();
  return home;
}

const std::vector<std::uint8_t>& audio() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> b(kBytes);
    for (auto& v : b) v = static_cast<std::uint8_t>(rng());
    return b;
  }();
  return bytes;
}

// The page's call as it arrives: the bridge's message, one JSON text.
const std::string& message() {
  static const std::string text = [] {
    std::string t = R"({"token":"4f1c9a0e7b2d","name":"save_recording","args":)"
                    R"({"fileName":"20250307090512_k3x9qa","recordingType":"topic_speaking","data":[)";
    t.reserve(kBytes * 4);
    bool first = true;
    for (auto v : audio()) {
      if (!first) t += ',';
      first = false;
      t += std::to_string(v);
    }
    return t + "]}}";
  }();
  return text;
}

void BM_SaveRecordingDecodeAndWrite(benchmark::State& state) {
  bench_home();
  benchmark::DoNotOptimize(message().size());  // build the input outside the timed loop
  const auto* command = kelvox::commands::find_command("save_recording");
  for (auto _ : state) {
    const auto request = kelvox::bridge::parse_request(message()).value();
    auto decoded = kelvox::commands::decode_args(*command, request.args);
    auto& args = std::get<kelvox::commands::SaveRecordingArgs>(decoded.value());
    auto saved = kelvox::commands::save_recording(args.fileName, args.data, args.recordingType);
    if (!saved) state.SkipWithError(saved.error().c_str());
  }
  state.counters["json_MB"] = static_cast<double>(message().size()) / 1e6;
  state.counters["wav_MB"] = static_cast<double>(kBytes) / 1e6;
}

// The message's parse alone: the share of the total that is text scanning.
void BM_ParseMessage(benchmark::State& state) {
  benchmark::DoNotOptimize(message().size());
  for (auto _ : state) {
    auto request = kelvox::bridge::parse_request(message());
    benchmark::DoNotOptimize(request);
  }
}

void BM_PlainWrite(benchmark::State& state) {
  const auto file = bench_home() / "plain.wav";
  benchmark::DoNotOptimize(audio().size());
  for (auto _ : state) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    benchmark::DoNotOptimize(::write(fd, audio().data(), audio().size()));
    ::close(fd);
  }
}

// The same through the general-purpose JSON parser, for comparison.
void BM_SaveRecordingReferenceParser(benchmark::State& state) {
  bench_home();
  benchmark::DoNotOptimize(message().size());  // build the input outside the timed loop
  const auto* command = kelvox::commands::find_command("save_recording");
  for (auto _ : state) {
    const auto json = nlohmann::json::parse(message());
    auto decoded = kelvox::commands::decode_args(*command, json["args"]);
    auto& args = std::get<kelvox::commands::SaveRecordingArgs>(decoded.value());
    benchmark::DoNotOptimize(kelvox::commands::save_recording(args.fileName, args.data, args.recordingType));
  }
}

BENCHMARK(BM_SaveRecordingDecodeAndWrite)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_SaveRecordingReferenceParser)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ParseMessage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
