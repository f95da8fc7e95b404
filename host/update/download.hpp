#pragma once
// Fetching the manifest and downloading a package, with the content length
// and every received chunk reported as they arrive. Redirects are never
// followed; bodies are capped as they arrive, not after.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "update/package_file.hpp"

namespace kelvox::update {

struct Fetched {
  long status = 0;
  std::string body;
};

inline constexpr std::size_t kMaxManifestBytes = 1 << 20;

// GET with a whole-request time-out; at most kMaxManifestBytes of body,
// however it is sent (a chunked reply is cut off as it grows).
Result<Fetched> fetch_text(const std::string& url, long timeout_ms);

struct DownloadListener {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk)> chunk;
};

struct DownloadLimits {
  std::uint64_t max_bytes = 512ull << 20;
  long connect_ms = 15000;
  // Stalled: fewer than stall_bytes_per_second on average over stall_seconds.
  long stall_bytes_per_second = 1024;
  long stall_seconds = 30;
  // The whole download may take base_ms plus its declared length (or
  // max_bytes when none is declared) at min_bytes_per_second.
  long base_ms = 60000;
  std::uint64_t min_bytes_per_second = 64 * 1024;

  std::uint64_t deadline_ms(std::optional<std::uint64_t> length) const {
    const std::uint64_t bytes = length ? *length : max_bytes;
    return static_cast<std::uint64_t>(base_ms) + bytes * 1000 / (min_bytes_per_second ? min_bytes_per_second : 1);
  }
};

// Streams `url` into `out`; an error status, a redirect, more than max_bytes,
// a stall or the deadline fails.
Result<std::monostate> download_file(const std::string& url, PackageFile& out, const DownloadLimits& limits,
                                     const DownloadListener& listener);

}  // namespace kelvox::update
