#pragma once
// Fetching the manifest and downloading a package to a file, with the
// content length and every received chunk reported as they arrive.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace kelvox::update {

struct Fetched {
  long status = 0;
  std::string body;
};

// GET with a whole-request time-out; http and https only.
Result<Fetched> fetch_text(const std::string& url, long timeout_ms);

struct DownloadListener {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk)> chunk;
};

// Streams `url` into `file` (at most max_bytes); a transfer that stalls for
// 30 s fails. The file is removed when the download fails.
Result<std::monostate> download_file(const std::string& url, const std::filesystem::path& file, std::uint64_t max_bytes,
                                     const DownloadListener& listener);

}  // namespace kelvox::update
