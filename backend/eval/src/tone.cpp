// Tone classification from a syllable's F0 contour.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "analysis.hpp"

namespace kelvox::eval::detail {

std::vector<float> nucleus_semitones(std::span<const float> f0_hz, double median_hz) {
  const std::size_t n = f0_hz.size();
  std::vector<float> st(n, NAN);
  for (std::size_t i = 0; i < n; ++i)
    if (f0_hz[i] > 0) st[i] = float(12.0 * std::log2(f0_hz[i] / median_hz));
  // Onsets and offsets carry consonant and phrasing perturbations.
  const std::size_t trim_head = n / 10, trim_tail = n / 10;
  std::vector<float> core(st.begin() + std::ptrdiff_t(trim_head), st.end() - std::ptrdiff_t(trim_tail));
  // Fold octave slips back towards the syllable's own median.
  std::vector<float> voiced;
  for (float v : core)
    if (!std::isnan(v)) voiced.push_back(v);
  if (voiced.empty()) return core;
  std::nth_element(voiced.begin(), voiced.begin() + std::ptrdiff_t(voiced.size() / 2), voiced.end());
  const float mid = voiced[voiced.size() / 2];
  for (float& v : core) {
    if (std::isnan(v)) continue;
    while (v - mid > 8) v -= 12;
    while (mid - v > 8) v += 12;
  }
  // Median of three.
  std::vector<float> smooth = core;
  for (std::size_t i = 1; i + 1 < core.size(); ++i) {
    std::array<float, 3> w{core[i - 1], core[i], core[i + 1]};
    if (std::any_of(w.begin(), w.end(), [](float x) { return std::isnan(x); })) continue;
    std::sort(w.begin(), w.end());
    smooth[i] = w[1];
  }
  return smooth;
}

namespace {

constexpr int kPoints = 5;
using Shape = std::array<double, kPoints>;

// Tone shapes over the syllable, in units of the speaker's half-range around
// the centre of that range (+1 top, -1 bottom): high level; rising from mid;
// low (half-third, as read before other syllables) and dipping (full third,
// as read alone or at a phrase end); falling from high to low; neutral.
struct Template {
  int tone;
  Shape shape;
};
constexpr std::array<Template, 6> kTemplates{{
    {1, {0.80, 0.85, 0.90, 0.95, 1.00}},
    {2, {-0.20, -0.05, 0.15, 0.45, 0.80}},
    {3, {-0.70, -0.72, -0.78, -0.85, -0.90}},
    {3, {-0.40, -0.60, -0.65, -0.40, 0.05}},
    {4, {0.65, 0.45, 0.15, -0.25, -0.80}},
    {0, {-0.40, -0.30, -0.30, -0.32, -0.35}},
}};
constexpr double kSigma = 0.28;        // spread of a realisation around its template
constexpr double kNeutralMaxMs = 190;  // neutral syllables are short
constexpr double kNeutralLongPenalty = 2.5;

}  // namespace

ToneEstimate classify_tone(std::span<const float> st, double half_range, bool level_known, double duration_ms) {
  ToneEstimate t;
  std::vector<float> v;
  for (float x : st)
    if (!std::isnan(x)) v.push_back(x);
  if (v.size() < 2) {
    t.tone = 0;
    t.runner_up = 0;
    return t;
  }
  for (int i = 0; i < kContourPoints; ++i) {
    const double pos = double(i) * double(v.size() - 1) / (kContourPoints - 1);
    const auto lo = std::size_t(pos);
    const auto hi = std::min(lo + 1, v.size() - 1);
    t.contour[std::size_t(i)] = float(v[lo] + (v[hi] - v[lo]) * (pos - double(lo)));
  }
  Shape z{};
  for (int k = 0; k < kPoints; ++k)
    z[std::size_t(k)] = (t.contour[std::size_t(2 * k)] + t.contour[std::size_t(2 * k + 1)]) / 2.0 / half_range;
  // Without a known range only the shape counts: compare around the means.
  auto centred = [&](const Shape& s) {
    if (level_known) return s;
    Shape c = s;
    const double mean = std::accumulate(s.begin(), s.end(), 0.0) / kPoints;
    for (double& x : c) x -= mean;
    return c;
  };
  const Shape zc = centred(z);
  std::array<double, 5> log_score;
  log_score.fill(-1e9);
  for (const Template& tp : kTemplates) {
    const Shape ref = centred(tp.shape);
    double d = 0;
    for (int k = 0; k < kPoints; ++k)
      d += (zc[std::size_t(k)] - ref[std::size_t(k)]) * (zc[std::size_t(k)] - ref[std::size_t(k)]);
    double ls = -d / (2 * kSigma * kSigma);
    if (tp.tone == 0 && duration_ms > kNeutralMaxMs) ls -= kNeutralLongPenalty;
    if (!level_known && (tp.tone == 0 || tp.shape[4] < -0.85)) ls -= 1.0;  // a flat shape alone reads as high level
    log_score[std::size_t(tp.tone)] = std::max(log_score[std::size_t(tp.tone)], ls);
  }
  const double top = *std::max_element(log_score.begin(), log_score.end());
  double sum = 0;
  for (int k = 0; k < 5; ++k) sum += (t.score[std::size_t(k)] = std::exp(log_score[std::size_t(k)] - top));
  for (double& p : t.score) p /= sum;
  std::array<int, 5> order{0, 1, 2, 3, 4};
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return t.score[std::size_t(a)] > t.score[std::size_t(b)]; });
  t.tone = order[0];
  t.runner_up = order[1];
  t.margin = t.score[std::size_t(order[0])] - t.score[std::size_t(order[1])];
  return t;
}

}  // namespace kelvox::eval::detail
