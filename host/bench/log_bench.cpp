// The log writer against the least a writer can do: open the same daily file
// for append, write the same line, close. Run: build-host/host/bench/host_log_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "log/log_writer.hpp"

namespace {

const std::string kMessage = "→ GET http://127.0.0.1:8787/pcapi/user/info 200 12ms uid=1024";

std::filesystem::path bench_home() {
  static const std::filesystem::path home = [] {
    auto p = std::filesystem::temp_directory_path() / ("kelvox-log-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    ::setenv("LOCALAPPDATA", p.c_str(), 1);
    return p;
  }();
  return home;
}

void BM_LogWriter(benchmark::State& state) {
  bench_home();
  kelvox::log::write("INFO", "bench", "warm-up");  // the first entry's pruning is not what we measure
  for (auto _ : state) kelvox::log::write("INFO", "http", kMessage);
}

void BM_BareOpenAppendClose(benchmark::State& state) {
  // The same file the writer appends to: only the writer's own work differs.
  bench_home();
  const auto file = kelvox::log::today_file();
  std::filesystem::create_directories(file.parent_path());
  const std::string line = kelvox::log::format_line("INFO", "http", kMessage);
  for (auto _ : state) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    ::close(fd);
  }
}

BENCHMARK(BM_LogWriter);
BENCHMARK(BM_BareOpenAppendClose);

}  // namespace

BENCHMARK_MAIN();
