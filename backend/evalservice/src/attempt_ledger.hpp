// Finished attempts of learners' tokens, kept for a while so that the judge
// of the same deployment can take the service's evaluation of a recording
// instead of evaluating it again. Keyed by the stored audio's id; an entry
// answers only to the learner whose token made the attempt.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "eval_service.hpp"

namespace kelvox::evalsvc {

class AttemptLedger {
 public:
  using Clock = std::chrono::steady_clock;

  AttemptLedger(std::size_t capacity, std::chrono::milliseconds lifetime) : capacity_(capacity), lifetime_(lifetime) {}

  void keep(const std::string& audio_id, FinishedAttempt attempt, Clock::time_point now = Clock::now());
  // nullopt when unknown, expired or made under another learner's token.
  std::optional<FinishedAttempt> find(std::string_view audio_id, std::string_view owner,
                                      Clock::time_point now = Clock::now()) const;
  std::size_t size() const;

 private:
  struct Entry {
    FinishedAttempt attempt;
    Clock::time_point kept;
  };
  void prune(Clock::time_point now);

  const std::size_t capacity_;
  const std::chrono::milliseconds lifetime_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::deque<std::string> order_;  // oldest first
};

}  // namespace kelvox::evalsvc
