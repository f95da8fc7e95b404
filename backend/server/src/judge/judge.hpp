// The judging seam: turns a recording the backend issued an address for into
// per-character levels and scores. The implementation runs the speech
// evaluator; tests and tools may substitute their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvox::backend {

struct JudgedChar {
  std::string text;
  std::string pinyin;  // letters and tone digit as the reference gave them
  int expected_tone = -1;
  std::optional<int> detected_tone;
  std::optional<int> level;  // 1 correct, 2 inexact, 3 wrong, none missed
  // Where the syllable lies in the recording, the pitch read and the shape
  // the tone should have had (five-level scale of the learner's range).
  int start_ms = 0, end_ms = 0;
  int target_tone = -1;
  std::vector<float> pitch, target_pitch;
  // The initial and final as the evaluator judged them (see CharResult).
  std::string consonant, vowel;
  std::optional<int> consonant_value, vowel_value;
  std::string heard_consonant, heard_vowel;
  bool consonant_unclear = false, vowel_unclear = false;
  std::vector<std::string> reasons;
};

// A learner's pitch: median and spread of the voiced F0, and the range (5th
// to 95th percentile) with the number of syllables it was measured on (0
// when only median and spread are known).
struct VoiceProfile {
  double median_f0_hz = 0;
  double spread_semitones = 0;
  double low_f0_hz = 0, high_f0_hz = 0;
  int syllables = 0;
  bool valid() const { return median_f0_hz > 0; }
  bool has_range() const { return low_f0_hz > 0 && high_f0_hz > low_f0_hz && syllables > 0; }
};
// The stored voice after another measurement: the range follows the
// learner's recent speech (each new measurement weighs a third), so that a
// cold start or one odd answer does not fix it for good.
VoiceProfile updated_voice(const VoiceProfile& stored, const VoiceProfile& measured);

struct Judgement {
  bool assessable = false;
  std::string problem;  // "silence" | "clipping" | "too_short" | ""
  double overall = 0, accuracy = 0, fluency = 0, completeness = 0;
  double speaking_ms = 0, speech_rate = 0, duration_ms = 0;
  int pause_count = 0;
  std::vector<JudgedChar> chars;
  VoiceProfile voice;  // measured from this recording when long enough
};

class Judge {
 public:
  virtual ~Judge() = default;
  // The local file behind an audio address the backend issued (evaluation
  // service or object storage); nullopt for any other address.
  virtual std::optional<std::filesystem::path> resolve(std::string_view audio_url) = 0;
  // mode "chapter" with a tone-annotated reference text, or "freedom".
  // Throws std::runtime_error when the audio or the reference is unusable.
  virtual Judgement judge(const std::filesystem::path& wav, std::string_view mode, std::string_view ref_text,
                          const VoiceProfile* calibration) = 0;
  // The judgement judge() would give the recording at an address the
  // evaluation service issued, taken from the service's own evaluation of it:
  // only when that attempt was the learner's, with the same request and the
  // same calibration. nullopt means: judge the recording.
  virtual std::optional<Judgement> recall(std::string_view /*audio_url*/, std::int64_t /*learner*/,
                                          std::string_view /*mode*/, std::string_view /*ref_text*/,
                                          const VoiceProfile* /*calibration*/) {
    return std::nullopt;
  }
  // Whether the evaluation service keeps the attempt at `audio_url` as one
  // the learner made (under their own access token).
  virtual bool kept_attempt_of(std::string_view /*audio_url*/, std::int64_t /*learner*/) { return false; }
};

using AudioResolver = std::function<std::optional<std::filesystem::path>(std::string_view)>;

// Standard pronunciations synthesised on demand (espeak-ng's Mandarin pinyin
// voice) and cached in the media folder.
class SpeechSynth {
 public:
  virtual ~SpeechSynth() = default;
  // Registers the syllables (pinyin with tone digits) and answers the key of
  // their audio; "" when there is nothing to say.
  virtual std::string key_for(std::string_view numbered_pinyin) = 0;
  // The audio file of a key, made on first use; nullopt when unknown or failed.
  virtual std::optional<std::filesystem::path> file_for(std::string_view key) = 0;
};

}  // namespace kelvox::backend
