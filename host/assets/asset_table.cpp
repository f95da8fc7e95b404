/*
 * Answers lookups in the embedded asset table, serves request paths with fallbacks, decompresses
 * entries and names content types. `find` hashes a key twice: seed 0 picks a bucket, and that
 * bucket's stored seed picks a slot holding an entry index. `resolve` normalises a request path
 * and calls `find` with successively broader candidates. `contents` inflates one entry's bytes
 * from the shared blob.
 */
#include "assets/asset_table.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace kelvox::assets {

const AssetEntry* find(const AssetTable& table, std::string_view key) {
  // An empty table answers every key with null before any hashing.
  if (table.entry_count == 0) return nullptr;
  const std::uint32_t bucket = asset_hash(key, 0) % table.bucket_count;
  const std::uint32_t slot = asset_hash(key, table.seeds[bucket]) % table.slot_count;
  const std::int32_t index = table.slots[slot];
  if (index < 0) return nullptr;
  const AssetEntry& entry = table.entries[index];
  // Any string hashes to some slot, including strings that were never stored, so the exact
  // comparison is what rejects unknown keys.
  return key == entry.key ? &entry : nullptr;
}

const AssetEntry* resolve(const AssetTable& table, std::string_view path) {
  std::string key(path.empty() ? "/" : path);
  // Normalising the path: an empty path becomes "/", and "app" becomes "/app".
  if (key.front() != '/') key.insert(key.begin(), '/');
  if (const AssetEntry* e = find(table, key)) return e;
  if (const AssetEntry* e = find(table, key + ".html")) return e;
  // Building the index candidate: "/docs" and "/docs/" both become "/docs/index.html".
  const std::string index = key.back() == '/' ? key + "index.html" : key + "/index.html";
  if (const AssetEntry* e = find(table, index)) return e;
  // Null only when the table also lacks "/index.html".
  return find(table, "/index.html");
}

Result<std::string> contents(const AssetTable& table, const AssetEntry& entry) {
  // The buffer is sized exactly to the recorded length, so a stream that decodes longer fails
  // here. The size comparison below catches one that decodes shorter.
  std::string out(entry.size, '\0');
  size_t out_size = out.size();
  const auto rc = BrotliDecoderDecompress(entry.compressed, table.blob + entry.offset, &out_size,
                                          reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry.size) {
    return fail("embedded asset " + std::string(entry.key) + " is damaged");
  }
  return out;
}

std::string_view mime_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  }};
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // Only a dot after the last slash starts an extension: "/a.b/c" gives octet-stream, and "/x.PNG"
  // also does because matching is case-sensitive.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string_view ext = path.substr(dot);
    for (const auto& [e, type] : kTypes)
      if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace kelvox::assets
