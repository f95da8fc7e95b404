#pragma once
// Object keys and form file names for uploads. Paths are compared component by
// component (repeated separators and "." steps do not count), never as text.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvox::net::upload {

inline constexpr std::string_view kFallbackFileName = "recording.wav";
inline constexpr std::string_view kFallbackDirectoryName = "recordings";

// keyPrefix without leading and trailing "/"; empty when absent.
std::string trim_prefix(const std::optional<std::string>& key_prefix);

// The last component of a path when it has one that is valid UTF-8.
std::optional<std::string> last_name(const std::filesystem::path& path);

// The file name of the form's file part: the last component, else "recording.wav".
std::string form_file_name(const std::filesystem::path& file);

// Key of a single upload: prefix / folders below the application data
// directory / file name, empty parts left out.
std::string single_file_key(const std::filesystem::path& file, const std::filesystem::path& app_data_dir,
                            const std::optional<std::string>& key_prefix);

// Key of a file found below directory in a folder upload:
// prefix / directory name / path relative to the directory.
std::string folder_file_key(const std::filesystem::path& directory, const std::filesystem::path& file,
                            const std::optional<std::string>& key_prefix);

}  // namespace kelvox::net::upload
