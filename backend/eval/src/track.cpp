// Frame loudness and F0 tracking: YIN difference function on an 8 kHz copy,
// several period candidates per frame, and a Viterbi path through them that
// makes octave jumps expensive.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "analysis.hpp"

namespace kelvox::eval::detail {
namespace {

constexpr int kRate8k = 8000;
constexpr int kYinWindow = 200;  // 25 ms at 8 kHz
constexpr float kMaxAperiodicity = 0.75f;
constexpr int kMaxCandidates = 4;
// Frames quieter than this get no pitch candidates, and being unvoiced costs them nothing.
constexpr float kSilentDb = -75.0f;

// Half-band low-pass then every second sample: pitch needs nothing above 4 kHz.
std::vector<float> decimate_to_8k(std::span<const std::int16_t> pcm) {
  // Builds a 31-tap Hamming-windowed sinc low-pass. Its taps are normalised to sum to one, so the
  // DC level passes unchanged. Each output sample is centred on input sample 2o, with zeros beyond
  // either end, and an odd trailing input sample is dropped.
  constexpr int kTaps = 31;
  std::array<float, kTaps> h{};
  constexpr double kCutoff = 0.22;  // cycles per 16 kHz sample (3.5 kHz)
  double sum = 0;
  for (int i = 0; i < kTaps; ++i) {
    const double x = i - (kTaps - 1) / 2.0;
    const double sinc = x == 0 ? 2 * kCutoff : std::sin(2 * std::numbers::pi * kCutoff * x) / (std::numbers::pi * x);
    const double hamming = 0.54 - 0.46 * std::cos(2 * std::numbers::pi * i / (kTaps - 1));
    h[i] = float(sinc * hamming);
    sum += h[i];
  }
  for (float& v : h) v = float(v / sum);
  const auto n = std::ptrdiff_t(pcm.size());
  std::vector<float> out(std::size_t(n / 2));
  for (std::ptrdiff_t o = 0; o < std::ptrdiff_t(out.size()); ++o) {
    const std::ptrdiff_t c = 2 * o;
    float acc = 0;
    for (int t = 0; t < kTaps; ++t) {
      const std::ptrdiff_t k = c + t - (kTaps - 1) / 2;
      if (k >= 0 && k < n) acc += h[t] * float(pcm[std::size_t(k)]);
    }
    out[std::size_t(o)] = acc / 32768.0f;
  }
  return out;
}

struct Candidate {
  float f0 = 0;
  float cost = 0;
};

// Local minima of the cumulative-mean-normalised difference function.
std::vector<Candidate> yin_candidates(const std::vector<float>& x, std::ptrdiff_t centre) {
  // The analysis stretch spans the window plus the longest lag, centred on the frame. Frames too
  // near either end of the signal return no candidates, which leaves only the unvoiced state for
  // them in the path.
  const int tau_min = int(kRate8k / kMaxF0Hz);
  const int tau_max = int(std::ceil(kRate8k / kMinF0Hz));
  const std::ptrdiff_t start = centre - (kYinWindow + tau_max) / 2;
  if (start < 0 || start + kYinWindow + tau_max >= std::ptrdiff_t(x.size())) return {};
  const float* s = x.data() + start;
  std::array<float, 256> d{};
  static_assert(256 > kRate8k / 40 + 2);
  float running = 0;
  d[0] = 1;
  // Computes d(tau) as the difference at tau times tau, divided by the running sum of differences
  // up to tau, with d(0) = 1. It goes one lag past tau_max so the minimum test can read tau+1.
  for (int tau = 1; tau <= tau_max + 1; ++tau) {
    float acc = 0;
    for (int j = 0; j < kYinWindow; ++j) {
      const float diff = s[j] - s[j + tau];
      acc += diff * diff;
    }
    running += acc;
    d[std::size_t(tau)] = running > 0 ? acc * float(tau) / running : 1.0f;
  }
  std::vector<Candidate> found;
  for (int tau = std::max(tau_min, 2); tau <= tau_max; ++tau) {
    const float a = d[std::size_t(tau - 1)], b = d[std::size_t(tau)], c = d[std::size_t(tau + 1)];
    // Accepts a local minimum no higher than 0.75 and refines its lag with a parabola through the
    // three points. For example, a=0.5, b=0.2 and c=0.3 give a shift of 0.25, so lag 40 yields
    // 8000/40.25 ≈ 198.8 Hz.
    if (!(b < a && b <= c) || b > kMaxAperiodicity) continue;
    const float denom = a - 2 * b + c;
    const float shift = denom > 0 ? std::clamp(0.5f * (a - c) / denom, -0.5f, 0.5f) : 0.0f;
    found.push_back({float(kRate8k) / (float(tau) + shift), b});
  }
  std::sort(found.begin(), found.end(), [](const Candidate& l, const Candidate& r) { return l.cost < r.cost; });
  if (found.size() > kMaxCandidates) found.resize(kMaxCandidates);
  // A multiple of the period (a sub-harmonic) dips about as deep as the
  // period itself; it loses to the shorter period it is a multiple of.
  std::vector<Candidate> adjusted = found;
  // Tests against the unadjusted list, so one penalty cannot cascade into another, and each
  // candidate is penalised at most once. For example, 100 Hz at cost 0.10 against 200 Hz at cost
  // 0.12 gives a ratio of 2, and 0.12 < 0.25, so the 100 Hz candidate's cost rises to 0.25.
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (const Candidate& o : found) {
      const float ratio = o.f0 / found[i].f0;
      const float whole = std::round(ratio);
      if (whole >= 2 && std::abs(ratio - whole) < 0.08f * whole && o.cost < found[i].cost + 0.15f) {
        adjusted[i].cost += 0.15f;
        break;
      }
    }
  }
  return adjusted;
}

}  // namespace

FrameTrack track_frames(std::span<const std::int16_t> pcm) {
  FrameTrack track;
  // Only whole hops make frames, so a trailing partial hop is dropped. The energy window is
  // clipped at the signal ends, and the +1e-6 and the -100 dB floor keep silence finite.
  const std::size_t frames = pcm.size() / kHopSamples;
  track.energy_db.resize(frames);
  track.f0_hz.assign(frames, 0.0f);
  constexpr int kEnergyWindow = 400;
  for (std::size_t i = 0; i < frames; ++i) {
    const std::ptrdiff_t centre = std::ptrdiff_t(i) * kHopSamples + kHopSamples / 2;
    const std::ptrdiff_t b = std::max<std::ptrdiff_t>(0, centre - kEnergyWindow / 2);
    const std::ptrdiff_t e = std::min<std::ptrdiff_t>(std::ptrdiff_t(pcm.size()), centre + kEnergyWindow / 2);
    double sum = 0;
    for (std::ptrdiff_t k = b; k < e; ++k) sum += double(pcm[std::size_t(k)]) * pcm[std::size_t(k)];
    const double rms = std::sqrt(sum / double(std::max<std::ptrdiff_t>(1, e - b))) / 32768.0;
    track.energy_db[i] = float(std::max(-100.0, 20 * std::log10(rms + 1e-6)));
  }
  // Returning here matters: with no frames, the percentile index below would read an empty vector.
  if (frames == 0) return track;

  const std::vector<float> x8 = decimate_to_8k(pcm);
  std::vector<std::vector<Candidate>> cands(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    if (track.energy_db[i] < kSilentDb) continue;
    // The 8 kHz copy has half the samples, so a frame's centre there is half its 16 kHz centre.
    cands[i] = yin_candidates(x8, std::ptrdiff_t(i) * kHopSamples / 2 + kHopSamples / 4);
  }

  // Viterbi over {unvoiced, candidates}; state 0 is unvoiced.
  // Loud frames are mostly vowels: being unvoiced costs them more. Synthetic
  // and pressed voices can be quite aperiodic while the pitch moves.
  std::vector<float> sorted_energy = track.energy_db;
  std::nth_element(sorted_energy.begin(), sorted_energy.begin() + std::ptrdiff_t(frames * 98 / 100),
                   sorted_energy.end());
  // The unvoiced cost ramps from 0.4 at 20 dB below the 98th-percentile loudness up to 0.75 at 8
  // dB below it. A frame 14 dB below that loudness pays 0.4 + 0.35 × 0.5 = 0.575.
  const float loud_db = sorted_energy[frames * 98 / 100];
  auto unvoiced_cost = [&](float db) {
    if (db < kSilentDb) return 0.0f;
    return 0.4f + 0.35f * std::clamp((db - (loud_db - 20.0f)) / 12.0f, 0.0f, 1.0f);
  };
  constexpr float kVoicingSwitch = 0.25f;
  constexpr float kJumpPerOctave = 1.6f;
  std::vector<std::vector<float>> cost(frames);
  std::vector<std::vector<int>> back(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto& c = cands[i];
    cost[i].assign(c.size() + 1, 0.0f);
    back[i].assign(c.size() + 1, 0);
    const float unvoiced = unvoiced_cost(track.energy_db[i]);
    for (std::size_t s = 0; s <= c.size(); ++s) {
      const float local = s == 0 ? unvoiced : c[s - 1].cost;
      if (i == 0) {
        cost[i][s] = local;
        continue;
      }
      const auto& pc = cands[i - 1];
      float best = std::numeric_limits<float>::max();
      int arg = 0;
      for (std::size_t p = 0; p <= pc.size(); ++p) {
        float trans = 0;
        // Staying unvoiced is free, and switching between voiced and unvoiced costs 0.25. A
        // voiced-to-voiced step costs 1.6 per octave, so halving or doubling the pitch costs 1.6.
        if ((s == 0) != (p == 0)) trans = kVoicingSwitch;
        else if (s != 0) trans = kJumpPerOctave * std::abs(std::log2(c[s - 1].f0 / pc[p - 1].f0));
        const float total = cost[i - 1][p] + trans;
        if (total < best) {
          best = total;
          arg = int(p);
        }
      }
      cost[i][s] = best + local;
      back[i][s] = arg;
    }
  }
  // Starts from the cheapest final state and follows the back pointers. Each back[i][s] names the
  // state in frame i-1, and back[0] is never used, because the loop ends at frame 0.
  int state = int(std::min_element(cost[frames - 1].begin(), cost[frames - 1].end()) - cost[frames - 1].begin());
  for (std::size_t i = frames; i-- > 0;) {
    track.f0_hz[i] = state == 0 ? 0.0f : cands[i][std::size_t(state - 1)].f0;
    state = back[i][std::size_t(state)];
  }
  return track;
}

}  // namespace kelvox::eval::detail
