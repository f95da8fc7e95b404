#pragma once
// Where the browser runtime is, decided from what the system shows (pure, so
// it is tested on every system): a configured fixed-version folder wins;
// otherwise the installed runtime's version folders in the order they were
// read (machine-wide, then the user's), each at least the minimum version.
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace kelvox::platform::windows {

using RuntimeVersion = std::array<unsigned, 4>;

// The oldest installed runtime the window accepts.
inline constexpr RuntimeVersion kMinimumRuntime{86, 0, 616, 0};

// "120.0.2210.91" → {120, 0, 2210, 91}; exactly four decimal parts, else nothing.
std::optional<RuntimeVersion> parse_runtime_version(std::string_view text);

// The runtime DLL inside a runtime folder (fixed-version or installed version folder).
std::filesystem::path runtime_dll(const std::filesystem::path& folder);

struct RuntimeChoice {
  std::filesystem::path dll;
  int runtime_type = 0;  // webview2::kRuntimeEvergreen or kRuntimeFixedVersion
  std::string version;   // the installed runtime's folder version; empty for a fixed folder
};

struct RuntimeCandidates {
  std::optional<std::filesystem::path> fixed_folder;     // configured by the user
  std::vector<std::filesystem::path> installed_folders;  // registry values, machine first
};

// The runtime to load, or why there is none (one line naming what was refused).
Result<RuntimeChoice> choose_runtime(const RuntimeCandidates& candidates,
                                     const std::function<bool(const std::filesystem::path&)>& file_exists);

}  // namespace kelvox::platform::windows
