/*
 * stop() runs every registered cancel and clears the map under the lock, and watch() refuses once
 * stopped, so nothing registers after stop; a repeated key replaces its cancel.
 */
#include "net/transfer_stop.hpp"

namespace kelvox::net {

void TransferStop::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  for (auto& [key, cancel] : cancels_) cancel();
  cancels_.clear();
}

bool TransferStop::watch(const void* key, std::function<void()> cancel) {
  std::lock_guard lock(mutex_);
  if (stopped()) return false;
  cancels_[key] = std::move(cancel);
  return true;
}

void TransferStop::unwatch(const void* key) {
  std::lock_guard lock(mutex_);
  cancels_.erase(key);
}

}  // namespace kelvox::net
