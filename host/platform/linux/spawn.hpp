#pragma once
// Starting helper programs (the URL opener, the sound settings). Helpers are
// never waited for: a browser or file manager may run for as long as it likes.
#include <string>
#include <vector>

#include "core/result.hpp"

namespace kelvox::platform::linux_os {

// Starts `argv` (looked up on PATH) and returns once it has started; fails
// when it cannot be started (not installed, not executable). The child is
// reaped in the background.
Result<std::monostate> spawn_detached(const std::vector<std::string>& argv);

}  // namespace kelvox::platform::linux_os
