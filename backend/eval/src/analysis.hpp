// Internal stages of the evaluator, exposed to the tests and benchmarks.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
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

namespace kelvox::eval::detail {

// Power spectrum of the 32 ms around a 10 ms frame (257 bins, 31.25 Hz apart).
using Spectrum = std::vector<double>;
Spectrum frame_spectrum(std::span<const std::int16_t> pcm, int frame);
// Mean of the frames' spectra in [begin, end); empty when the range is empty.
Spectrum mean_spectrum(std::span<const std::int16_t> pcm, int begin, int end);
// Power in [low_hz, high_hz) in dB.
double band_db(const Spectrum& power, double low_hz, double high_hz);

// Measurements of one syllable for its initial and final (NaN where the
// syllable gives none); see cues.cpp.
struct SyllableCues {
  double frication_ms = 0;                                           // unvoiced stretch before the voiced nucleus
  double frication_high = std::numeric_limits<double>::quiet_NaN();  // top vs mid frication band (dB)
  double frication_low = std::numeric_limits<double>::quiet_NaN();   // low vs upper frication band (dB)
  double onset_murmur = std::numeric_limits<double>::quiet_NaN();    // vowel vs onset mid band (dB)
  double onset_noise = std::numeric_limits<double>::quiet_NaN();     // onset high band vs vowel high band (dB)
  double coda_place = std::numeric_limits<double>::quiet_NaN();      // coda murmur mid vs low band (dB)
  double coda_f2 = std::numeric_limits<double>::quiet_NaN();         // spectral centroid 0.8-2.6 kHz into the coda (Hz)
  double duration_ms = 0;                                            // voiced nucleus
  double peak_db = -100;
  double snr_db = 0;  // syllable peak above the recording's noise floor
};
// `band_top_hz`: the recording's bandwidth (4000 for a telephone-band copy).
// `noise`: the recording's background spectrum, taken off every cue's spectrum.
SyllableCues measure_cues(std::span<const std::int16_t> pcm, const Syllable& s, const Activity& activity,
                          double band_top_hz, const Spectrum& noise);
// Mean spectrum of the frames outside speech (empty when there are none).
Spectrum background_spectrum(std::span<const std::int16_t> pcm, const Activity& activity);
// 4000 when the speech carries next to nothing above 4 kHz, else 8000.
double recording_band_top(std::span<const std::int16_t> pcm, const Activity& activity);

}  // namespace kelvox::eval::detail

namespace kelvox::eval::detail {

// One syllable's expected initial (or final) and its cues (null when missed).
struct PartQuery {
  std::string expected;
  const SyllableCues* cues = nullptr;
};
struct PartJudgement {
  std::optional<int> value;  // 0-100; nullopt when the part has no contrast to judge
  std::string heard;         // the other member of the pair, when heard so
  bool unclear = false;      // the signal cannot tell
  double z = 1e9;            // distance from the boundary towards the expected member, in cue scales
};
// All syllables of one answer at once: each is compared with the speaker's
// own other syllables of the same contrast.
std::vector<PartJudgement> judge_parts(const std::vector<PartQuery>& queries, bool initial, double band_top_hz);

}  // namespace kelvox::eval::detail
