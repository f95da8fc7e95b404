/*
 * Implements AttemptLedger under one mutex. keep drops expired entries from the oldest end, evicts
 * the oldest entries until there is room, then stores the attempt. find answers only the owning
 * learner, and only within the lifetime.
 */
#include "attempt_ledger.hpp"

namespace kelvox::evalsvc {

void AttemptLedger::keep(const std::string& audio_id, FinishedAttempt attempt, Clock::time_point now) {
  if (capacity_ == 0 || attempt.owner.empty()) return;
  std::lock_guard lock(mutex_);
  prune(now);
  // With capacity 2 holding a and b, keeping c evicts a and leaves the order as b, c.
  while (entries_.size() >= capacity_ && !order_.empty()) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
  // Keeping an existing id again replaces the attempt and its time but leaves the id at its old
  // place in order_.
  if (entries_.insert_or_assign(audio_id, Entry{std::move(attempt), now}).second) order_.push_back(audio_id);
}

std::optional<FinishedAttempt> AttemptLedger::find(std::string_view audio_id, std::string_view owner,
                                                   Clock::time_point now) const {
  if (owner.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(std::string(audio_id));
  // Expired entries are refused here, but they are removed only by a later keep.
  if (found == entries_.end() || now - found->second.kept > lifetime_) return std::nullopt;
  if (found->second.attempt.owner != owner) return std::nullopt;
  return found->second.attempt;
}

std::size_t AttemptLedger::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void AttemptLedger::prune(Clock::time_point now) {
  while (!order_.empty()) {
    const auto found = entries_.find(order_.front());
    if (found != entries_.end() && now - found->second.kept <= lifetime_) break;
    if (found != entries_.end()) entries_.erase(found);
    order_.pop_front();
  }
}

}  // namespace kelvox::evalsvc
