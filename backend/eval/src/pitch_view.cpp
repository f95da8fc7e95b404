// What a learner is shown of a syllable's pitch: the contour that was read
// and the contour the target tone should have had, both on the five-level
// scale of the learner's own range (1 bottom, 5 top; a high level tone is 55,
// a falling tone 51).
#include <algorithm>
#include <cmath>

#include "analysis.hpp"

namespace kelvox::eval {
namespace {

// Key points of each tone's shape on the five-level scale, spread evenly
// over the syllable.
std::vector<float> key_points(int tone, bool half_third, int previous_tone) {
  switch (tone) {
    case 1: return {5.0f, 5.0f};
    case 2: return {3.0f, 3.1f, 3.6f, 4.3f, 5.0f};
    case 3:
      return half_third ? std::vector<float>{2.0f, 1.5f, 1.1f, 1.0f} : std::vector<float>{2.0f, 1.2f, 1.0f, 2.2f, 4.0f};
    case 4: return {5.0f, 4.4f, 3.4f, 2.2f, 1.0f};
    case 0: {
      // A neutral syllable takes its height from the tone before it.
      const float level = previous_tone == 1 ? 2.0f : previous_tone == 2 ? 3.0f : previous_tone == 3 ? 4.0f : 1.5f;
      return {level, level - 0.3f};
    }
    default: return {};
  }
}

std::vector<float> spread(const std::vector<float>& keys, int points) {
  std::vector<float> out;
  if (keys.empty() || points < 2) return out;
  out.reserve(std::size_t(points));
  for (int i = 0; i < points; ++i) {
    const double pos = double(i) * double(keys.size() - 1) / double(points - 1);
    const auto lo = std::min(std::size_t(pos), keys.size() - 1);
    const auto hi = std::min(lo + 1, keys.size() - 1);
    out.push_back(float(keys[lo] + (keys[hi] - keys[lo]) * (pos - double(lo))));
  }
  return out;
}

// The next unit that is a syllable of its own (a rhotacised ending is not).
std::size_t next_syllable(const std::vector<RefUnit>& units, std::size_t i) {
  std::size_t k = i + 1;
  while (k < units.size() && units[k].erhua) ++k;
  return k;
}

}  // namespace

int tone_after_sandhi(const std::vector<RefUnit>& units, std::size_t i) {
  const RefUnit& u = units[i];
  const std::size_t k = next_syllable(units, i);
  const int next = k < units.size() && units[k].word == u.word ? units[k].tone : -1;
  if (u.tone == 3 && next == 3) return 2;
  if (u.ch == "一" && u.tone == 1 && next > 0) return next == 4 ? 2 : 4;
  if (u.ch == "不" && u.tone == 4 && next == 4) return 2;
  return u.tone;
}

std::vector<float> target_pitch(const std::vector<RefUnit>& units, std::size_t i, int points) {
  const int tone = tone_after_sandhi(units, i);
  if (tone < 0) return {};
  const std::size_t k = next_syllable(units, i);
  // A third tone with a syllable after it in the same word stays low (21);
  // read alone or at the end of a word it dips and rises again (214).
  const bool half_third = k < units.size() && units[k].word == units[i].word;
  int previous = -1;
  for (std::size_t p = i; p-- > 0;)
    if (!units[p].erhua) {
      previous = tone_after_sandhi(units, p);
      break;
    }
  return spread(key_points(tone, half_third, previous), points);
}

namespace detail {

std::vector<float> pitch_points(std::span<const float> semitones, double half_range, bool level_known, int points) {
  std::vector<float> voiced;
  for (float v : semitones)
    if (!std::isnan(v)) voiced.push_back(v);
  if (voiced.size() < 2 || half_range <= 0) return {};
  std::vector<float> out = spread(voiced, points);
  for (float& v : out) v = float(3.0 + 2.0 * v / half_range);
  if (!level_known) {
    // Too little speech to know the range: show the shape around the middle.
    double mean = 0;
    for (float v : out) mean += v;
    mean /= double(out.size());
    for (float& v : out) v = float(v - mean + 3.0);
  }
  for (float& v : out) v = std::clamp(v, 0.5f, 5.5f);
  return out;
}

}  // namespace detail
}  // namespace kelvox::eval
