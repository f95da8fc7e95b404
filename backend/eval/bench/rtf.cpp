// Real-time factor of the evaluator on one core: processing time divided by
// the audio's duration, over 60 s of synthetic speech (harmonic syllables
// with tone glides, short gaps and a little noise). The RTF counter is that
// ratio; the target is 0.01 or less.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>

#include "kelvox/eval/evaluator.hpp"

namespace {

// Length of the synthetic audio in seconds; also the value the RTF counter divides.
constexpr double kSeconds = 60;

struct Speech {
  std::vector<std::int16_t> pcm;
  std::string ref;
};

// The audio is built once, on first use, and shared by both benchmarks outside their timed loops.
const Speech& sixty_seconds() {
  static const Speech speech = [] {
    // For each tone, the semitone offsets at the start, middle and end of a syllable. Syllables
    // cycle through tones 1 to 4.
    const double contours[4][3] = {{3, 3, 3}, {-2, -1, 3.5}, {-3, -6, -3}, {4, 1, -5}};
    // The fixed seed makes every run synthesise the same audio.
    std::mt19937 rng(42);
    std::normal_distribution<double> noise(0, 0.003);
    Speech s;
    std::vector<double> out;
    int tone = 0;
    while (double(out.size()) < kSeconds * kelvox::eval::kSampleRate) {
      // Each syllable lasts 0.25 s (4000 samples) and is followed by 1600 samples (0.1 s) of noise
      // alone.
      const auto n = std::size_t(0.25 * kelvox::eval::kSampleRate);
      const double* c = contours[tone % 4];
      double phase = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const double pos = double(i) / double(n) * 2;
        // pos runs from 0 to 2 and k is capped at 1, so the second half glides from c[1] to c[2].
        // At sample 3000 of 4000, pos is 1.5, k is 1 and st is halfway between c[1] and c[2].
        const auto k = std::min<std::size_t>(std::size_t(pos), 1);
        const double st = c[k] + (c[k + 1] - c[k]) * (pos - double(k));
        // The phase advances at 130 Hz raised by st semitones.
        phase += 2 * std::numbers::pi * 130 * std::exp2(st / 12) / kelvox::eval::kSampleRate;
        double v = 0;
        // Ten harmonics with amplitudes 1/h.
        for (int h = 1; h <= 10; ++h) v += std::sin(h * phase) / h;
        // A 300-sample linear fade at each end of the syllable.
        out.push_back(0.15 * std::min(1.0, std::min(double(i), double(n - i)) / 300.0) * v + noise(rng));
      }
      for (int g = 0; g < 1600; ++g) out.push_back(noise(rng));
      // One 字(ziN) per syllable, with a space after every second syllable: two-character words.
      s.ref += "字(zi" + std::to_string(tone % 4 + 1) + ")";
      if (++tone % 2 == 0) s.ref += ' ';
    }
    // The audio is cut to exactly 60 s, so the last syllable may be cut short while the reference
    // still lists it.
    out.resize(std::size_t(kSeconds * kelvox::eval::kSampleRate));
    for (double v : out) s.pcm.push_back(std::int16_t(std::lround(std::clamp(v, -1.0, 1.0) * 32767)));
    return s;
  }();
  return speech;
}

void run(benchmark::State& state, const std::string& mode) {
  const Speech& speech = sixty_seconds();
  // Freedom mode gets an empty reference text.
  const kelvox::eval::Request request{mode, mode == "chapter" ? speech.ref : ""};
  for (auto _ : state) {
    auto outcome = kelvox::eval::evaluate(speech.pcm, request);
    benchmark::DoNotOptimize(outcome);
  }
  // Reported as an inverted rate, kSeconds of audio per iteration gives processing seconds per
  // second of audio.
  state.counters["RTF"] =
      benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Evaluate60sChapter(benchmark::State& state) { run(state, "chapter"); }
void BM_Evaluate60sFreedom(benchmark::State& state) { run(state, "freedom"); }
BENCHMARK(BM_Evaluate60sChapter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Evaluate60sFreedom)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
