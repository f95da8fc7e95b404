#pragma once
// `save_recording`: writes the page's WAV bytes into the per-minute folder
// below the application data directory.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace kelvox::commands {

struct SavedRecording {
  std::filesystem::path file_path;
  std::filesystem::path directory_path;
  std::uint64_t bytes = 0;
};

// The recording folder for a moment: <app data>/<YYYYMMDD>/<HH-MM>, local time.
std::filesystem::path recording_dir(std::chrono::system_clock::time_point now);

// Refuses a name part that could leave the recording folder: a path separator,
// a drive prefix, "..", or a NUL. Returns the error text.
Result<std::monostate> check_name_part(std::string_view key, std::string_view value);

Result<SavedRecording> save_recording(const std::string& file_name, const std::vector<std::uint8_t>& data,
                                      const std::string& recording_type,
                                      std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

nlohmann::ordered_json to_json(const SavedRecording& saved);

}  // namespace kelvox::commands
