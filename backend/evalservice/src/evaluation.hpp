// The service's one road to the evaluator: what a final and an interim
// result record hold.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <kelvox/eval/evaluator.hpp>
#include <nlohmann/json.hpp>

namespace kelvox::evalsvc {

struct Attempt {
  kelvox::eval::Request request;
  nlohmann::json core_type;  // the kit's settings, echoed back in the record
};

struct FinalEvaluation {
  nlohmann::ordered_json record;       // the evaluator's result record
  std::optional<std::string> problem;  // set when the recording could not be assessed
  kelvox::eval::Outcome outcome;       // what the record was made of
};

// Throws kelvox::eval::EvalError on a malformed request.
FinalEvaluation evaluate_final(std::span<const std::int16_t> pcm16k_mono, const Attempt& attempt,
                               const kelvox::eval::SpeakerProfile* calibration);

// Speaking time found in a stretch of new audio (the interim records report
// the running total; there is no recogniser, so `hypothesis` stays empty).
double speaking_ms_in(std::span<const std::int16_t> pcm16k_mono);

// Throws kelvox::eval::EvalError when a "chapter" reference text is malformed.
void check_reference(const kelvox::eval::Request& request);

}  // namespace kelvox::evalsvc
