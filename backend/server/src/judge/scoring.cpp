/*
 * Turns counts of wrong, inexact and missed syllables, fluency, timing and tone accuracy into
 * section scores that are clamped to each section's range and rounded to one decimal, and maps a
 * total to a grade band.
 */
#include "judge/scoring.hpp"

#include <algorithm>
#include <cmath>

namespace kelvox::backend {

// Rounds half away from zero at one decimal: 7.25 becomes 72.5, then 73, then 7.3.
double round1(double v) { return std::round(v * 10.0) / 10.0; }

double score_single(const SyllableCounts& c) {
  // Example: 3 wrong, 2 missed and 4 inexact give 10 − 0.5 − 0.2 = 9.3.
  return round1(std::clamp(10.0 - 0.1 * (c.wrong + c.missed) - 0.05 * c.inexact, 0.0, 10.0));
}

double score_words(const SyllableCounts& c) {
  return round1(std::clamp(20.0 - 0.2 * (c.wrong + c.missed) - 0.1 * c.inexact, 0.0, 20.0));
}

double score_passage(const SyllableCounts& c, double fluency, int usage_seconds) {
  // Bands are checked from the top down: a fluency of 72 costs 0.5, and anything below 55 costs 2.
  const double fluency_cut = fluency >= 85 ? 0 : fluency >= 70 ? 0.5 : fluency >= 55 ? 1 : 2;
  const double overtime = usage_seconds > 240 ? 1 : 0;
  return round1(std::clamp(30.0 - 0.1 * (c.wrong + c.missed) - 0.05 * c.inexact - fluency_cut - overtime, 0.0, 30.0));
}

double score_topic(double speaking_seconds, double fluency, double accuracy) {
  if (speaking_seconds <= 30) return 0;
  const double shortfall = 180 - speaking_seconds;
  double time_cut = 0;
  // Speaking 60 s leaves a 120 s shortfall, which costs 3 + ceil(60/40) = 5. Speaking 150 s leaves
  // 30 s, which costs ceil(1.5) = 2.
  if (shortfall > 60) time_cut = std::min(6.0, 3 + std::ceil((shortfall - 60) / 40));
  else if (shortfall > 0) time_cut = std::ceil(shortfall / 20);
  const double fluency_cut = fluency >= 85 ? 0 : fluency >= 70 ? 1 : fluency >= 55 ? 2 : fluency >= 40 ? 3 : 5;
  // An accuracy of 0 or below counts as unmeasured and costs 2. An accuracy of 70 costs 3, capped
  // at 12.
  const double voice_cut = accuracy > 0 ? std::min(12.0, (100 - accuracy) * 0.1) : 2;
  return round1(std::clamp(40.0 - time_cut - fluency_cut - voice_cut, 0.0, 40.0));
}

std::string grade_for(double total) {
  // Rounding first lets 96.96 reach the top band as 97.0.
  const double t = round1(total);
  if (t >= 97) return "一级甲等";
  if (t >= 92) return "一级乙等";
  if (t >= 87) return "二级甲等";
  if (t >= 80) return "二级乙等";
  if (t >= 70) return "三级甲等";
  if (t >= 60) return "三级乙等";
  return "不入级";
}

}  // namespace kelvox::backend
