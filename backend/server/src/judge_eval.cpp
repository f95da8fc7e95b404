// The evaluator-backed judge.
#include <kelvox/eval/evaluator.hpp>

#include <memory>
#include <stdexcept>

#include "judge.hpp"

namespace kelvox::backend {
namespace {

// Judge that resolves audio URLs through an ordered list of resolvers and converts evaluator
// outcomes into Judgements, turning evaluator errors into std::runtime_error.
class EvaluatorJudge final : public Judge {
 public:
  explicit EvaluatorJudge(std::vector<AudioResolver> resolvers) : resolvers_(std::move(resolvers)) {}

  std::optional<std::filesystem::path> resolve(std::string_view url) override {
    for (const auto& r : resolvers_) {
      // The first resolver that returns a path wins, so the order of the vector decides priority.
      if (auto p = r(url)) return p;
    }
    return std::nullopt;
  }

  Judgement judge(const std::filesystem::path& wav, std::string_view mode, std::string_view ref_text,
                  const VoiceProfile* calibration) override {
    eval::Wav audio;
    try {
      audio = eval::load_wav(wav);
    } catch (const eval::EvalError& e) {
      // The evaluator's own exception type never leaves this class. Load failures become
      // runtime_error with a prefixed message.
      throw std::runtime_error(std::string("录音文件无法读取: ") + e.what());
    }
    eval::Request request;
    request.mode = std::string(mode);
    request.refText = std::string(ref_text);
    eval::SpeakerProfile profile;
    const eval::SpeakerProfile* cal = nullptr;
    // Calibration is used only when it is present and valid; otherwise cal stays null and the
    // evaluation runs uncalibrated. profile is a local that lives until evaluate returns.
    if (calibration && calibration->valid()) {
      profile.median_f0_hz = calibration->median_f0_hz;
      profile.f0_spread_semitones = calibration->spread_semitones;
      cal = &profile;
    }
    eval::Outcome o;
    try {
      o = eval::evaluate(audio.samples, request, cal);
    } catch (const eval::EvalError& e) {
      throw std::runtime_error(std::string("评测参数错误: ") + e.what());
    }
    Judgement j;
    j.assessable = o.assessable;
    j.problem = o.problem;
    j.overall = o.overall;
    j.accuracy = o.accuracy;
    j.fluency = o.fluency;
    j.completeness = o.completeness;
    j.speaking_ms = o.speaking_ms;
    j.speech_rate = o.speech_rate;
    // When the evaluator reports no duration, it is derived as sample count × 1000 / kSampleRate
    // milliseconds.
    j.duration_ms = o.duration_ms > 0 ? o.duration_ms : audio.samples.size() * 1000.0 / eval::kSampleRate;
    j.pause_count = o.pause_count;
    for (const auto& c : o.chars) {
      std::string py = c.pinyin;
      // The tone digit is appended only for a known expected tone and non-empty pinyin, so "hao"
      // with tone 3 becomes "hao3".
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
      j.chars.push_back(std::move(jc));
    }
    // Below 3000 ms of speech, j.voice is left at its default.
    if (o.speaking_ms >= 3000) {  // enough voiced speech to calibrate later one-syllable answers
      const auto p = eval::profile_speaker(audio.samples);
      j.voice = {p.median_f0_hz, p.f0_spread_semitones};
    }
    return j;
  }

 private:
  std::vector<AudioResolver> resolvers_;
};

}  // namespace

std::unique_ptr<Judge> make_evaluator_judge(std::vector<AudioResolver> resolvers) {
  return std::make_unique<EvaluatorJudge>(std::move(resolvers));
}

}  // namespace kelvox::backend
