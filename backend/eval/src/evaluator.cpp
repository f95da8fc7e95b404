// Placeholder: every reference character missed. Replaced by the signal chain.
#include "kelvox/eval/evaluator.hpp"

namespace kelvox::eval {

Outcome evaluate(std::span<const std::int16_t> pcm, const Request& request, const SpeakerProfile*) {
  if (request.mode != "chapter" && request.mode != "freedom") throw EvalError("unknown mode \"" + request.mode + "\"");
  Outcome out;
  out.duration_ms = double(pcm.size()) * 1000.0 / kSampleRate;
  out.problem = "too_short";
  if (request.mode == "chapter") {
    for (const RefUnit& u : parse_ref_text(request.refText)) {
      CharResult c;
      c.ch = u.ch;
      c.pinyin = u.pinyin;
      c.expected_tone = u.tone;
      out.chars.push_back(c);
    }
  }
  return out;
}

SpeakerProfile profile_speaker(std::span<const std::int16_t>) { return {}; }

nlohmann::ordered_json to_result_record(const Outcome& o, const Request& r) {
  nlohmann::ordered_json j;
  j["mode"] = r.mode;
  j["assessable"] = o.assessable;
  j["problem"] = o.problem;
  j["hypothesis"] = "";
  j["sentenceInfo"] = nlohmann::ordered_json::array();
  j["details"] = nlohmann::ordered_json::array();
  return j;
}

}  // namespace kelvox::eval
