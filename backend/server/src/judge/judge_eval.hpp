// The evaluator-backed judge, and what it agrees on with the evaluation
// service of the same deployment so that it can take the service's
// evaluation of a learner's recording instead of repeating it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <eval_service.hpp>
#include <kelvox/eval/evaluator.hpp>

#include "judge/judge.hpp"

namespace kelvox::backend {

// The service's kept evaluation of the recording at an address it issued,
// when the attempt was made under a token of `owner`.
using AttemptRecall =
    std::function<std::optional<evalsvc::FinishedAttempt>(std::string_view audio_url, std::string_view owner)>;

// The owner name of a learner's evaluation tokens.
std::string token_owner(std::int64_t learner);
// The learner an owner name stands for; nullopt for anything else.
std::optional<std::int64_t> learner_of(std::string_view owner);

// The evaluator's calibration for a learner's stored voice (nullopt without
// one). The judge applies it, and the service applies the same to the
// learner's attempts.
std::optional<eval::SpeakerProfile> evaluator_calibration(const VoiceProfile* voice);

// The judge's view of an evaluation of `samples` 16 kHz samples.
Judgement judgement_of(const eval::Outcome& outcome, std::size_t samples);

// Resolvers are tried in order; `recall` (may be empty) finds the service's
// evaluations.
std::unique_ptr<Judge> make_evaluator_judge(std::vector<AudioResolver> resolvers, AttemptRecall recall = {});

}  // namespace kelvox::backend
