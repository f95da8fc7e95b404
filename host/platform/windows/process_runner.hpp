#pragma once
// Starting helper programs (wmic, PowerShell) without a console window.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace kelvox::platform::windows {

// Runs `argv` (looked up the system's way), waits for it and answers its
// standard output; nullopt when it cannot be started.
std::optional<std::string> run_capturing(const std::vector<std::string>& argv);

// Starts `argv` without waiting; a failure to start goes unnoticed.
// False when the program could not be started.
bool start_detached(const std::vector<std::string>& argv);

// Starts `program` (a full path: no search) with `args`, waits for it and
// answers its exit code; else the system's error ("error N").
Result<unsigned long> run_waiting(const std::filesystem::path& program, const std::vector<std::string>& args);

// The command line for `argv`, quoted the way the C runtime splits it again.
std::wstring command_line(const std::vector<std::string>& argv);

}  // namespace kelvox::platform::windows
