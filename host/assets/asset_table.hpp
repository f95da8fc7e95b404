#pragma once
// Embedded assets: Brotli-compressed files keyed by absolute path ("/index.html"),
// found through a hash-and-displace perfect hash in constant time.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace kelvox::assets {

struct AssetEntry {
  const char* key;
  std::uint64_t offset;      // into the blob
  std::uint64_t compressed;  // bytes in the blob
  std::uint64_t size;        // bytes after decompression
  const char* mime;
};

struct AssetTable {
  const AssetEntry* entries;
  std::size_t entry_count;
  const std::uint32_t* seeds;  // one per bucket
  std::size_t bucket_count;
  const std::int32_t* slots;  // slot -> entry index, -1 when free
  std::size_t slot_count;
  const unsigned char* blob;
  const char* source;  // which folder was embedded
};

// FNV-1a over the key, mixed with a seed; shared by the generator and lookups.
constexpr std::uint32_t asset_hash(std::string_view key, std::uint32_t seed) {
  std::uint64_t h = 14695981039346656037ull ^ (static_cast<std::uint64_t>(seed) * 0x9E3779B97F4A7C15ull);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<std::uint32_t>(h);
}

// The entry stored under exactly `key`.
const AssetEntry* find(const AssetTable& table, std::string_view key);

// The entry that answers a request path: the path itself, then + ".html",
// then + "/index.html", then "/index.html" (so in-app routes load the page).
const AssetEntry* resolve(const AssetTable& table, std::string_view request_path);

// The decompressed bytes of an entry.
Result<std::string> contents(const AssetTable& table, const AssetEntry& entry);

// The content type for a file name's extension.
std::string_view mime_for(std::string_view path);

// The table compiled into this executable.
const AssetTable& embedded_assets();

}  // namespace kelvox::assets
