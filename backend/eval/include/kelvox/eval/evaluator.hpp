// Signal-level Mandarin speech evaluator: voice activity, syllable
// segmentation, F0 tracking, tone classification and alignment of the
// detected syllables to a tone-annotated reference text. There is no speech
// recogniser behind it, so it never produces recognised text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelvox::eval {

inline constexpr int kSampleRate = 16000;  // every analysis runs on 16 kHz mono

// Malformed input: an unreadable WAV file, a reference text that cannot be
// parsed, an unknown mode. The message says what is wrong and where.
class EvalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- audio ----------------------------------------------------------------
struct Wav {
  std::vector<std::int16_t> samples;  // 16 kHz mono, resampled and mixed down
  int source_rate = 0;
  int source_channels = 0;
};
// Reads PCM (8/16/24/32-bit integer) or IEEE float WAV at any rate and channel
// count. Throws EvalError when the file cannot be read or is not such a WAV.
Wav load_wav(const std::filesystem::path& path);
Wav decode_wav(std::span<const std::uint8_t> bytes);  // same, from memory
// A 16-bit mono PCM WAV file image (44-byte header).
std::vector<std::uint8_t> encode_wav(std::span<const std::int16_t> pcm, int sample_rate = kSampleRate);
// Windowed-sinc resampling of one channel.
std::vector<float> resample(std::span<const float> input, int from_rate, int to_rate);

// ---- reference text -------------------------------------------------------
// One character of a reference text: 字(pin1), 字(zi0), 字(ma) (no digit:
// neutral), 儿(er:1) (rhotacised ending, merged into the previous syllable),
// or a bare character (passage text without pinyin: tone unknown).
struct RefUnit {
  std::string ch;
  std::string pinyin;  // lower-case letters without the digit; "" when not given
  int tone = -1;       // 0 neutral, 1..4; -1 unknown (bare character)
  bool erhua = false;  // 儿(er:1): no syllable of its own
  int word = 0;        // index of the space-separated word it belongs to

  friend bool operator==(const RefUnit&, const RefUnit&) = default;
};
// Throws EvalError (with the byte offset) on an unclosed or empty bracket,
// a bracket without a character, or a tone digit outside 0..4.
std::vector<RefUnit> parse_ref_text(std::string_view ref_text);

// Points of a syllable's drawn pitch contour.
inline constexpr int kPitchPoints = 32;

// The tone unit i is actually read with: third before third becomes second;
// 一 becomes fourth before first, second and third tones and second before a
// fourth; 不 becomes second before a fourth (within one word).
int tone_after_sandhi(const std::vector<RefUnit>& units, std::size_t i);
// The shape of that tone on the five-level scale (half third 21 before
// another syllable of its word, full third 214 otherwise; a neutral syllable
// at the height the tone before it leaves); empty for a bare character.
std::vector<float> target_pitch(const std::vector<RefUnit>& units, std::size_t i, int points = kPitchPoints);

// The initial and final of a toneless pinyin syllable: "zhuang" → {"zh",
// "uang"}, "an" → {"", "an"} (y and w count as initials, as in the tables
// learners see).
struct PinyinParts {
  std::string initial, final;
};
PinyinParts split_pinyin(std::string_view letters);

// ---- evaluation -----------------------------------------------------------
struct Request {
  std::string mode = "chapter";  // "chapter" | "freedom"
  std::string refText;
};

// Pitch range of a speaker, measured from earlier speech (e.g. the device
// check recording). Isolated one-syllable answers cannot tell a high level
// tone from a low one without it.
struct SpeakerProfile {
  double median_f0_hz = 0;
  double f0_spread_semitones = 0;  // spread of voiced F0 around the median
  double low_f0_hz = 0;            // 5th and 95th percentiles of the voiced F0:
  double high_f0_hz = 0;           // the speaker's range, used to place tones
  int syllables = 0;               // syllables it was measured on; fewer than 4 say little about the range

  friend bool operator==(const SpeakerProfile&, const SpeakerProfile&) = default;
};

struct CharResult {
  std::string ch;
  std::string pinyin;
  int expected_tone = 0;             // 0..4, -1 when the reference gives none
  std::optional<int> detected_tone;  // 0..4, nullopt when missed
  std::optional<int> level;          // 1 correct, 2 inexact, 3 wrong, nullopt missed
  int start_ms = 0;
  int end_ms = 0;
  std::vector<float> contour;  // semitones relative to the centre of the speaker's range, 10 points
  // For showing the learner: the pitch that was read and the shape the tone
  // should have had, kPitchPoints each on the five-level scale of the
  // learner's range (1 bottom, 5 top). `pitch` is empty when missed.
  int target_tone = -1;  // expected tone after sandhi, -1 for a bare character
  std::vector<float> pitch;
  std::vector<float> target_pitch;
  // The initial and final: what the reference asks for, a 0-100 score where
  // the part has a contrast the signal can show (zh/z, ch/c, sh/s, f/h,
  // -n/-ng; nullopt elsewhere and when missed), what was heard instead
  // ("" unless heard as the other member of its pair), and whether the
  // signal could not tell (too short, too weak, noise): that never marks the
  // learner wrong.
  std::string consonant, vowel;
  std::optional<int> consonant_value, vowel_value;
  std::string heard_consonant, heard_vowel;
  bool consonant_unclear = false, vowel_unclear = false;
  // Why the character is marked: "应读 zh，读成 z", "应读轻声，读成第一声".
  std::vector<std::string> reasons;
};

struct Outcome {
  bool assessable = false;
  std::string problem;                                              // "" | "silence" | "clipping" | "too_short"
  double overall = 0, accuracy = 0, fluency = 0, completeness = 0;  // 0..100
  double speaking_ms = 0, speech_rate = 0;  // speech_rate: syllables per minute of speaking time
  int pause_count = 0;
  int syllables_found = 0;  // detected syllables (aligned or extra)
  int extra_syllables = 0;  // detected but matched to no reference character
  double duration_ms = 0;
  std::vector<CharResult> chars;
  // The pitch range of this answer's own speech, as profile_speaker() measures
  // it; set when the answer is assessable (zeros otherwise).
  SpeakerProfile speaker;
};

// Throws EvalError on an unknown mode, a "chapter" request whose reference
// text is empty, malformed or longer than 5000 characters, or a recording
// longer than 30 minutes. Trouble with the sound itself (silence, clipping,
// far too short) is reported in the Outcome instead of scores.
Outcome evaluate(std::span<const std::int16_t> pcm16k_mono, const Request& request,
                 const SpeakerProfile* calibration = nullptr);
// Median, spread and range of the voiced F0 of any speech; zeros when none is
// voiced. evaluate() uses a calibration measured on at least 4 syllables.
SpeakerProfile profile_speaker(std::span<const std::int16_t> pcm16k_mono);

// The final result record the speech kit hands to the page:
//   mode, refText, assessable, problem ("" | "silence" | "clipping" |
//   "too_short"), message (what to tell the learner, "" when assessable),
//   overall, accuracy, fluency, completeness (0-100, one decimal; null when
//   not assessable; accuracy and completeness null in "freedom" mode),
//   duration_ms, speaking_ms, speech_rate (syllables per minute of speaking
//   time), pause_count (silences of 400 ms or more), syllable_count,
//   extra_syllables, hypothesis ("" - no recogniser runs here), sentenceInfo
//   ([]), audioUrl ("" - the evaluation service fills it in), and `details`:
//   one entry per reference character in order with `char`, `pinyin`,
//   `expected_tone` (0-4, null for a bare character), `detected_tone` (0-4,
//   null when missed), `confidence_level` (1 correct, 2 inexact, 3 wrong,
//   null when missed), `start_ms`, `end_ms`, `contour` (10 points, semitones
//   relative to the centre of the speaker's range), `target_tone` (the
//   expected tone after sandhi, null for a bare character), `pitch` (32
//   points on the five-level scale of the learner's range, [] when missed)
//   `target_pitch` (the target tone's shape on the same scale), `particulars`
//   ({consonant, consonant_value, vowel, vowel_value} with the values 0-100 or
//   null, plus heard_consonant / heard_vowel when heard as the other member
//   of a pair and consonant_unclear / vowel_unclear when the signal could not
//   tell) and `reasons` (why the character is marked; [] when it is not).
nlohmann::ordered_json to_result_record(const Outcome& outcome, const Request& request);

}  // namespace kelvox::eval
