// The evaluator-backed judge.
#include "judge/judge_eval.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace kelvox::backend {
namespace {

// A learner's tokens are owned by this prefix followed by the decimal id: learner 42 is
// "learner:42". token_owner and learner_of turn one into the other.
constexpr std::string_view kLearnerPrefix = "learner:";
// judgement_of keeps a measured voice only when it rests on at least this many syllables.
constexpr int kMinSyllablesForRange = 4;  // fewer syllables (one or two tones) show no range

// The reference as the evaluator reads it: two texts that parse to the same
// units are evaluated alike (spacing at the ends, for one).
bool same_reference(std::string_view a, std::string_view b) {
  // Equal strings skip the parse. When either text fails to parse, the two count as different, so
  // the recording is judged anew.
  if (a == b) return true;
  try {
    return eval::parse_ref_text(a) == eval::parse_ref_text(b);
  } catch (const eval::EvalError&) {
    return false;
  }
}

// A kept attempt matches only in the same mode. In "freedom" mode there is no reference to
// compare, so the mode alone decides.
bool same_request(const eval::Request& kept, std::string_view mode, std::string_view ref_text) {
  if (kept.mode != mode) return false;
  return mode == "freedom" || same_reference(kept.refText, ref_text);
}

// Runs the evaluator in-process, or takes the evaluation service's kept outcome through recall_.
class EvaluatorJudge final : public Judge {
 public:
  EvaluatorJudge(std::vector<AudioResolver> resolvers, AttemptRecall recall)
      : resolvers_(std::move(resolvers)), recall_(std::move(recall)) {}

  // The first resolver that yields a path wins, so their order decides which store is asked first.
  // When none yields a path, the result is nullopt.
  std::optional<std::filesystem::path> resolve(std::string_view url) override {
    for (const auto& r : resolvers_) {
      if (auto p = r(url)) return p;
    }
    return std::nullopt;
  }

  // Load and evaluation failures are rethrown with different message prefixes. judge_recording
  // tells a bad reference from unusable audio by the "评测参数错误" prefix, so that prefix must stay as
  // it is.
  Judgement judge(const std::filesystem::path& wav, std::string_view mode, std::string_view ref_text,
                  const VoiceProfile* calibration) override {
    eval::Wav audio;
    try {
      audio = eval::load_wav(wav);
    } catch (const eval::EvalError& e) {
      throw std::runtime_error(std::string("录音文件无法读取: ") + e.what());
    }
    eval::Request request;
    request.mode = std::string(mode);
    request.refText = std::string(ref_text);
    // This is the same conversion the service applies to the learner's attempts, so a judged
    // outcome and a recalled one are calibrated alike.
    const auto profile = evaluator_calibration(calibration);
    eval::Outcome o;
    try {
      o = eval::evaluate(audio.samples, request, profile ? &*profile : nullptr);
    } catch (const eval::EvalError& e) {
      throw std::runtime_error(std::string("评测参数错误: ") + e.what());
    }
    // The sample count supplies the duration when the outcome gives none.
    return judgement_of(o, audio.samples.size());
  }

  std::optional<Judgement> recall(std::string_view audio_url, std::int64_t learner, std::string_view mode,
                                  std::string_view ref_text, const VoiceProfile* calibration) override {
    // Without a recall function, every recording is judged anew.
    if (!recall_) return std::nullopt;
    // Only attempts made under this learner's own token are found.
    const auto kept = recall_(audio_url, token_owner(learner));
    if (!kept || !same_request(kept->request, mode, ref_text)) return std::nullopt;
    // The learner's calibration may have changed since (another answer judged in between).
    if (kept->calibration != evaluator_calibration(calibration)) return std::nullopt;
    return judgement_of(kept->outcome, kept->samples);
  }

  // True when the service keeps any attempt of this learner at the address. Unlike recall, neither
  // the request nor the calibration is compared.
  bool kept_attempt_of(std::string_view audio_url, std::int64_t learner) override {
    return recall_ && recall_(audio_url, token_owner(learner)).has_value();
  }

 private:
  std::vector<AudioResolver> resolvers_;
  AttemptRecall recall_;
};

}  // namespace

std::string token_owner(std::int64_t learner) { return std::string(kLearnerPrefix) + std::to_string(learner); }

// Accepts the prefix followed by a whole decimal number with nothing after it. "learner:42" gives
// 42, while "learner:", "learner:4x" and "user:42" give nullopt.
std::optional<std::int64_t> learner_of(std::string_view owner) {
  if (!owner.starts_with(kLearnerPrefix)) return std::nullopt;
  owner.remove_prefix(kLearnerPrefix.size());
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(owner.data(), owner.data() + owner.size(), id);
  if (ec != std::errc() || end != owner.data() + owner.size() || owner.empty()) return std::nullopt;
  return id;
}

// No voice, or a zero median, gives no calibration. A stored range is copied. A voice with spread
// only gets a derived range, and one with neither gets only median and spread.
std::optional<eval::SpeakerProfile> evaluator_calibration(const VoiceProfile* voice) {
  if (!voice || !voice->valid()) return std::nullopt;
  eval::SpeakerProfile profile;
  profile.median_f0_hz = voice->median_f0_hz;
  profile.f0_spread_semitones = voice->spread_semitones;
  if (voice->has_range()) {
    profile.low_f0_hz = voice->low_f0_hz;
    profile.high_f0_hz = voice->high_f0_hz;
    profile.syllables = voice->syllables;
  } else if (voice->spread_semitones > 0) {
    // Kept before ranges were: median and spread (about one standard
    // deviation) give the 5th and 95th percentiles of a normal spread.
    const double half = 1.645 * voice->spread_semitones / 12.0;
    // With a median of 200 Hz and a spread of 2 semitones, half ≈ 0.274 octave, so low ≈ 165 Hz
    // and high ≈ 242 Hz.
    profile.low_f0_hz = voice->median_f0_hz * std::exp2(-half);
    profile.high_f0_hz = voice->median_f0_hz * std::exp2(half);
    profile.syllables = 4;
  }
  return profile;
}

Judgement judgement_of(const eval::Outcome& o, std::size_t samples) {
  Judgement j;
  j.assessable = o.assessable;
  j.problem = o.problem;
  j.overall = o.overall;
  j.accuracy = o.accuracy;
  j.fluency = o.fluency;
  j.completeness = o.completeness;
  j.speaking_ms = o.speaking_ms;
  j.speech_rate = o.speech_rate;
  // Without a duration from the outcome, the sample count gives it: 32000 samples at 16 kHz make
  // 2000 ms.
  j.duration_ms = o.duration_ms > 0 ? o.duration_ms : samples * 1000.0 / eval::kSampleRate;
  j.pause_count = o.pause_count;
  for (const auto& c : o.chars) {
    std::string py = c.pinyin;
    // Appends the tone digit, so "ma" with expected tone 3 becomes "ma3". It stays unchanged with
    // a negative tone or an empty pinyin.
    if (c.expected_tone >= 0 && !py.empty()) py += std::to_string(c.expected_tone);
    JudgedChar jc;
    jc.text = c.ch;
    jc.pinyin = py;
    jc.expected_tone = c.expected_tone;
    jc.detected_tone = c.detected_tone;
    jc.level = c.level;
    jc.start_ms = c.start_ms;
    jc.end_ms = c.end_ms;
    jc.target_tone = c.target_tone;
    jc.pitch = c.pitch;
    jc.target_pitch = c.target_pitch;
    jc.consonant = c.consonant;
    jc.vowel = c.vowel;
    jc.consonant_value = c.consonant_value;
    jc.vowel_value = c.vowel_value;
    jc.heard_consonant = c.heard_consonant;
    jc.heard_vowel = c.heard_vowel;
    jc.consonant_unclear = c.consonant_unclear;
    jc.vowel_unclear = c.vowel_unclear;
    jc.reasons = c.reasons;
    j.chars.push_back(std::move(jc));
  }
  // Enough syllables to show the range: what the evaluation measured on the
  // way (what profile_speaker gives) calibrates the learner's later answers.
  if (o.speaker.median_f0_hz > 0 && o.speaker.syllables >= kMinSyllablesForRange && o.speaker.low_f0_hz > 0)
    j.voice = {o.speaker.median_f0_hz, o.speaker.f0_spread_semitones, o.speaker.low_f0_hz, o.speaker.high_f0_hz,
               o.speaker.syllables};
  // When the speaker measure fails the check above, j.voice stays all zero, so valid() is false
  // and no voice gets stored.
  return j;
}

// An invalid measurement keeps the stored voice. If either side lacks a range, the measurement
// wins when it has a range or the stored voice is invalid; otherwise the stored voice stays. Only
// two ranged profiles are blended.
VoiceProfile updated_voice(const VoiceProfile& stored, const VoiceProfile& measured) {
  if (!measured.valid()) return stored;
  if (!stored.has_range() || !measured.has_range()) return measured.has_range() || !stored.valid() ? measured : stored;
  constexpr double kNew = 1.0 / 3.0;
  // The blend is geometric, in log frequency. Stored 200 Hz with a measured 100 Hz gives
  // 200·2^(−1/3) ≈ 159 Hz, not the arithmetic 167 Hz.
  auto blend = [](double old_hz, double new_hz) {
    return std::exp2((1 - kNew) * std::log2(old_hz) + kNew * std::log2(new_hz));
  };
  VoiceProfile v;
  v.median_f0_hz = blend(stored.median_f0_hz, measured.median_f0_hz);
  v.spread_semitones = (1 - kNew) * stored.spread_semitones + kNew * measured.spread_semitones;
  v.low_f0_hz = blend(stored.low_f0_hz, measured.low_f0_hz);
  v.high_f0_hz = blend(stored.high_f0_hz, measured.high_f0_hz);
  // The syllable count accumulates but is capped at 100000, so repeated updates cannot overflow
  // int.
  v.syllables = std::min(stored.syllables + measured.syllables, 100000);
  return v;
}

std::unique_ptr<Judge> make_evaluator_judge(std::vector<AudioResolver> resolvers, AttemptRecall recall) {
  return std::make_unique<EvaluatorJudge>(std::move(resolvers), std::move(recall));
}

}  // namespace kelvox::backend
