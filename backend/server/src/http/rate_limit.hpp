// A sliding-window limit per key (a learner's id): at most `max` events in
// any `window`. Thread-safe; memory is bounded by forgetting idle keys.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace kelvox::backend {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  RateLimiter(std::size_t max, std::chrono::seconds window) : max_(max), window_(window) {}

  bool allow(std::int64_t key, Clock::time_point now = Clock::now()) {
    std::lock_guard lock(mutex_);
    if (events_.size() > kMaxKeys) forget_idle(now);
    auto& seen = events_[key];
    while (!seen.empty() && now - seen.front() >= window_) seen.pop_front();
    if (seen.size() >= max_) return false;
    seen.push_back(now);
    return true;
  }

 private:
  static constexpr std::size_t kMaxKeys = 100000;

  void forget_idle(Clock::time_point now) {
    for (auto it = events_.begin(); it != events_.end();) {
      if (it->second.empty() || now - it->second.back() >= window_) it = events_.erase(it);
      else ++it;
    }
  }

  std::size_t max_;
  std::chrono::seconds window_;
  std::mutex mutex_;
  std::unordered_map<std::int64_t, std::deque<Clock::time_point>> events_;
};

}  // namespace kelvox::backend
