#pragma once
// Starting helper programs (the URL opener, the sound settings).
#include <string>
#include <vector>

#include "core/result.hpp"

namespace kelvox::platform::linux_os {

// Runs `argv` (looked up on PATH) and waits for it; fails when it cannot be
// started or exits with a non-zero status.
Result<std::monostate> run_and_wait(const std::vector<std::string>& argv);

// Starts `argv` without waiting; a failure to start goes unnoticed.
void spawn_detached(const std::vector<std::string>& argv);

}  // namespace kelvox::platform::linux_os
