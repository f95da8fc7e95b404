// Voice activity and syllable segmentation. A syllable is found as a voiced
// nucleus; nuclei are separated by pauses, unvoiced stretches (voiceless
// initials), and inside a voiced run by energy dips (nasal and lateral
// initials) that coincide with a pitch jump or are deep on their own.
#include <algorithm>
#include <cmath>

#include "analysis.hpp"

namespace kelvox::eval::detail {
namespace {

float percentile(std::vector<float> v, double p) {
  if (v.empty()) return 0;
  const auto k = std::size_t(std::clamp(p, 0.0, 1.0) * double(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
  return v[k];
}

constexpr int kMinNucleusFrames = 5;  // 50 ms
constexpr int kBridgeFrames = 2;      // unvoiced blips inside a vowel
constexpr int kBridgeLongFrames = 6;
constexpr float kBridgeDipDb = 1.5f;
constexpr int kOnsetFrames = 20;  // longest initial consonant counted into a syllable
constexpr float kDeepDipDb = 6.0f;
constexpr float kDipWithJumpDb = 2.5f;
constexpr float kJumpSemitones = 2.0f;
constexpr int kLongRunFrames = 34;  // 340 ms
constexpr float kLongRunDipDb = 2.5f;
constexpr int kDipReach = 25;  // frames either side that the dip is measured against

float semitones(float hz) { return 12.0f * std::log2(hz / 100.0f); }

struct Run {
  int begin, end;
};

// Splits [begin, end) recursively at the strongest qualifying dip.
void split_run(const std::vector<float>& smooth, const std::vector<float>& f0, Run run, std::vector<Run>& out) {
  int best = -1;
  float best_score = 0;
  for (int k = run.begin + kMinNucleusFrames; k < run.end - kMinNucleusFrames; ++k) {
    if (!(smooth[k] <= smooth[k - 1] && smooth[k] <= smooth[k + 1])) continue;
    float left = smooth[k], right = smooth[k];
    for (int j = std::max(run.begin, k - kDipReach); j < k; ++j) left = std::max(left, smooth[j]);
    for (int j = k + 1; j < std::min(run.end, k + kDipReach); ++j) right = std::max(right, smooth[j]);
    const float depth = std::min(left, right) - smooth[k];
    // Largest pitch step around the dip.
    float jump = 0;
    for (int j = std::max(run.begin + 1, k - 2); j <= std::min(run.end - 1, k + 3); ++j) {
      if (f0[j] > 0 && f0[j - 1] > 0) jump = std::max(jump, std::abs(semitones(f0[j]) - semitones(f0[j - 1])));
    }
    // A run much longer than one syllable is likely two joined by a glide
    // (yi-yuan, you-yong): a shallower dip is enough there.
    const bool long_run = run.end - run.begin > kLongRunFrames;
    const bool qualifies =
        depth >= (long_run ? kLongRunDipDb : kDeepDipDb) || (depth >= kDipWithJumpDb && jump >= kJumpSemitones);
    const float score = depth + jump;
    if (qualifies && score > best_score) {
      best_score = score;
      best = k;
    }
  }
  if (best < 0) {
    out.push_back(run);
    return;
  }
  split_run(smooth, f0, {run.begin, best}, out);
  split_run(smooth, f0, {best + 1, run.end}, out);
}

}  // namespace

bool Activity::any() const { return std::find(active.begin(), active.end(), 1) != active.end(); }

Activity detect_activity(const FrameTrack& track) {
  Activity a;
  a.active.assign(track.energy_db.size(), 0);
  if (track.energy_db.empty()) return a;
  a.floor_db = percentile(track.energy_db, 0.05);
  a.peak_db = percentile(track.energy_db, 0.98);
  constexpr float kQuietest = -55.0f;  // nothing below this counts as speech
  constexpr float kMinContrast = 8.0f;
  constexpr float kSteadyDepthDb = 12.0f;
  if (a.peak_db < kQuietest) {
    a.threshold_db = a.peak_db + 1;
    return a;
  }
  if (a.peak_db - a.floor_db < kMinContrast) {
    // A steady sound from start to end: speech without pauses, or noise.
    // Voicing tells them apart later (noise has no syllables).
    a.threshold_db = a.peak_db - kSteadyDepthDb;
  } else {
    a.threshold_db = std::max(a.floor_db + std::max(6.0f, 0.25f * (a.peak_db - a.floor_db)), a.peak_db - 40.0f);
  }
  for (std::size_t i = 0; i < a.active.size(); ++i) a.active[i] = track.energy_db[i] > a.threshold_db;
  return a;
}

std::vector<Syllable> segment_syllables(const FrameTrack& track, const Activity& activity) {
  const int n = int(track.energy_db.size());
  std::vector<std::uint8_t> voiced(std::size_t(n), 0);
  for (int i = 0; i < n; ++i)
    voiced[std::size_t(i)] = activity.active[std::size_t(i)] && track.f0_hz[std::size_t(i)] > 0;
  // Bridge unvoiced blips inside a vowel: short, or a little longer when the
  // loudness runs on without the dip a consonant between syllables makes
  // (aperiodic stretches of falling or creaky voice).
  for (int i = 0; i < n;) {
    if (voiced[std::size_t(i)]) {
      ++i;
      continue;
    }
    int j = i;
    while (j < n && !voiced[std::size_t(j)]) ++j;
    if (i > 0 && j < n && j - i <= kBridgeLongFrames) {
      bool loud = true;
      float lowest = 0;
      for (int k = i; k < j; ++k) {
        loud = loud && activity.active[std::size_t(k)];
        lowest = std::min(lowest, track.energy_db[std::size_t(k)]);
      }
      const float edge = std::min(track.energy_db[std::size_t(i - 1)], track.energy_db[std::size_t(j)]);
      if (loud && (j - i <= kBridgeFrames || lowest >= edge - kBridgeDipDb))
        for (int k = i; k < j; ++k) voiced[std::size_t(k)] = 1;
    }
    i = j;
  }
  std::vector<float> smooth(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    float s = 0;
    int c = 0;
    for (int k = std::max(0, i - 1); k <= std::min(n - 1, i + 1); ++k, ++c) s += track.energy_db[std::size_t(k)];
    smooth[std::size_t(i)] = s / float(c);
  }
  std::vector<Run> runs;
  for (int i = 0; i < n;) {
    if (!voiced[std::size_t(i)]) {
      ++i;
      continue;
    }
    int j = i;
    while (j < n && voiced[std::size_t(j)]) ++j;
    if (j - i >= kMinNucleusFrames) split_run(smooth, track.f0_hz, {i, j}, runs);
    i = j;
  }
  std::vector<Syllable> out;
  int previous_end = 0;
  for (const Run& r : runs) {
    if (r.end - r.begin < kMinNucleusFrames) continue;
    Syllable s;
    s.nucleus_begin = r.begin;
    s.nucleus_end = r.end;
    s.onset = r.begin;
    while (s.onset > previous_end && s.onset > r.begin - kOnsetFrames && activity.active[std::size_t(s.onset - 1)] &&
           !voiced[std::size_t(s.onset - 1)])
      --s.onset;
    s.f0_hz.assign(track.f0_hz.begin() + r.begin, track.f0_hz.begin() + r.end);
    s.peak_db = *std::max_element(track.energy_db.begin() + r.begin, track.energy_db.begin() + r.end);
    previous_end = r.end;
    out.push_back(std::move(s));
  }
  return out;
}

SpeakerProfile profile_from_track(const FrameTrack& track, const Activity& activity) {
  std::vector<float> st;
  for (std::size_t i = 0; i < track.f0_hz.size(); ++i)
    if (activity.active[i] && track.f0_hz[i] > 0) st.push_back(semitones(track.f0_hz[i]));
  SpeakerProfile p;
  if (st.size() < 5) return p;
  const float median = percentile(st, 0.5);
  p.median_f0_hz = 100.0 * std::exp2(median / 12.0);
  p.f0_spread_semitones = (percentile(st, 0.84) - percentile(st, 0.16)) / 2.0;
  p.low_f0_hz = 100.0 * std::exp2(percentile(st, 0.05) / 12.0);
  p.high_f0_hz = 100.0 * std::exp2(percentile(st, 0.95) / 12.0);
  return p;
}

}  // namespace kelvox::eval::detail
