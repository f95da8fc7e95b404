/*
 * Gives the service its calls into the evaluator: final scoring with an optional calibration, a
 * speaking-time measure for interim records, and a check of the reference text before recording
 * starts.
 */
#include "evaluation.hpp"

namespace kelvox::evalsvc {

FinalEvaluation evaluate_final(std::span<const std::int16_t> pcm16k_mono, const Attempt& attempt,
                               const kelvox::eval::SpeakerProfile* calibration) {
  auto outcome = kelvox::eval::evaluate(pcm16k_mono, attempt.request, calibration);
  // The record is built from the outcome before the outcome is moved into the result.
  FinalEvaluation result{kelvox::eval::to_result_record(outcome, attempt.request), std::nullopt, {}};
  if (!outcome.assessable) result.problem = outcome.problem;
  result.outcome = std::move(outcome);
  return result;
}

double speaking_ms_in(std::span<const std::int16_t> pcm16k_mono) {
  // Free-speech mode with no reference text, used here only for its speaking_ms.
  static const kelvox::eval::Request kFreeSpeech{"freedom", ""};
  return kelvox::eval::evaluate(pcm16k_mono, kFreeSpeech).speaking_ms;
}

void check_reference(const kelvox::eval::Request& request) {
  // Only "chapter" texts are parsed; the result is discarded, since only the throw matters.
  if (request.mode == "chapter") kelvox::eval::parse_ref_text(request.refText);
}

}  // namespace kelvox::evalsvc
