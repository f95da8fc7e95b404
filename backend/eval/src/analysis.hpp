// Internal stages of the evaluator, exposed to the tests and benchmarks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kelvox/eval/evaluator.hpp"

namespace kelvox::eval::detail {

inline constexpr int kHopSamples = 160;  // 10 ms frames at 16 kHz
inline constexpr double kFrameMs = 10.0;
inline constexpr float kMinF0Hz = 40.0f;
inline constexpr float kMaxF0Hz = 600.0f;

// Per 10 ms frame: loudness and fundamental frequency.
struct FrameTrack {
  std::vector<float> energy_db;  // RMS over 25 ms, dB relative to full scale (floor -100)
  std::vector<float> f0_hz;      // 0 where unvoiced
};
FrameTrack track_frames(std::span<const std::int16_t> pcm);

// Frames louder than the adaptive speech threshold.
struct Activity {
  float floor_db = -100, peak_db = -100, threshold_db = -100;
  std::vector<std::uint8_t> active;
  bool any() const;
};
Activity detect_activity(const FrameTrack& track);

// One detected syllable: its voiced nucleus and the span it occupies.
struct Syllable {
  int onset = 0;          // first frame, including an unvoiced initial consonant
  int nucleus_begin = 0;  // voiced part [nucleus_begin, nucleus_end)
  int nucleus_end = 0;
  std::vector<float> f0_hz;  // voiced frames of the nucleus (0 where a frame was unvoiced)
  float peak_db = -100;
};
std::vector<Syllable> segment_syllables(const FrameTrack& track, const Activity& activity);

// Semitone statistics of voiced frames.
SpeakerProfile profile_from_track(const FrameTrack& track, const Activity& activity);

inline constexpr int kContourPoints = 10;
struct ToneEstimate {
  int tone = 1;  // 0 neutral, 1..4
  int runner_up = 1;
  double margin = 0;                            // score distance to the runner-up; low means uncertain
  std::array<double, 5> score{};                // per tone, higher is likelier
  std::array<float, kContourPoints> contour{};  // semitones relative to the speaker median
};
// The nucleus F0 as semitones relative to `median_hz`, edges trimmed,
// median-smoothed, octave slips folded back; NaN where unvoiced.
std::vector<float> nucleus_semitones(std::span<const float> f0_hz, double median_hz);
// `semitones`: the nucleus F0 in semitones relative to the centre of the
// speaker's range (NaN where unvoiced); `half_range`: half that range in
// semitones; `level_known`: whether the range came from enough speech to
// judge pitch height.
ToneEstimate classify_tone(std::span<const float> semitones, double half_range, bool level_known, double duration_ms);

// In-order alignment of detected syllables to the reference syllables with
// missed and extra syllables. Returns, per reference syllable, the index of
// its syllable or nullopt.
struct AlignInput {
  std::vector<int> expected_tone;      // per reference syllable (-1 unknown)
  std::vector<int> word;               // word index per reference syllable
  std::vector<std::uint8_t> optional;  // a rhotacised ending: may or may not be a syllable of its own
  std::vector<int> detected_tone;      // per detected syllable
  std::vector<double> gap_before_ms;   // silence before each detected syllable
};
std::vector<std::optional<int>> align(const AlignInput& input);

// A syllable's pitch on the five-level scale of the speaker's range (1 bottom,
// 5 top), `points` evenly spaced over its voiced nucleus; empty when fewer
// than two frames are voiced. Without a known range the shape is centred on 3.
std::vector<float> pitch_points(std::span<const float> semitones, double half_range, bool level_known, int points);

}  // namespace kelvox::eval::detail
