// An object-storage upload read as it arrives. The server feeds the body in
// pieces; the form's token is checked when the file part begins (it comes
// first), and the file goes straight to disk under the per-token limits, so
// an unauthorised or oversized upload costs neither memory nor disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "api/app.hpp"
#include "http/http.hpp"
#include "http/multipart_stream.hpp"

struct evp_md_ctx_st;

namespace kelvox::backend {

// A 6-minute answer (the longest the evaluator takes) recorded as 48 kHz mono
// 16-bit WAV is 34.6 MB; 40 MiB covers it with room for headers. Nothing a
// learner records is longer, so a 30-minute WAV (~58 MB) is refused.
inline constexpr std::uint64_t kMaxStoredObjectBytes = 40ull << 20;

// The storage service's content hash (SHA-1 over 4 MiB blocks, prefixed and
// Base64-encoded), computed as the bytes go by.
class ObjectHash {
 public:
  ObjectHash();
  ~ObjectHash();
  ObjectHash(const ObjectHash&) = delete;
  ObjectHash& operator=(const ObjectHash&) = delete;
  void add(std::string_view data);
  std::string finish();

 private:
  void close_block();
  static constexpr std::size_t kBlock = 4u << 20;
  ::evp_md_ctx_st* block_;
  std::size_t in_block_ = 0;
  std::string digests_;
};

// What one upload may store; a token's put policy can narrow it.
struct UploadLimits {
  std::uint64_t max_bytes = kMaxStoredObjectBytes;
  bool size_limit_from_policy = false;  // max_bytes is the token's fsizeLimit
  std::string mime_limit;               // "audio/*;image/png"; empty allows every accepted type
  bool insert_only = false;             // an existing key is never answered with success
  std::int64_t owner = 0;               // the learner named by the policy's endUser; 0 for none
};
UploadLimits upload_limits_for_token(std::string_view token);

// Recordings and raster images are stored and served as themselves; nullopt
// for anything else (served as a download, never as an active type).
std::optional<std::string> stored_object_type(std::string_view name);

// The object key behind an address on this backend's object storage
// (`public_origin` + "/storage/" + key); nullopt for any other address.
std::optional<std::string> storage_key_of(std::string_view public_origin, std::string_view url);

class UploadReceiver final : private MultipartSink {
 public:
  UploadReceiver(App& app, std::string_view content_type);
  ~UploadReceiver() override;
  UploadReceiver(const UploadReceiver&) = delete;
  UploadReceiver& operator=(const UploadReceiver&) = delete;

  // The reply once the upload is refused (the rest of the body is not needed).
  std::optional<HttpReply> feed(std::string_view bytes);
  // After the whole body.
  HttpReply finish();

 private:
  enum class Part { ignored, field, file };
  static constexpr std::size_t kMaxFieldBytes = 4096;

  bool part_begin(const PartHead& head) override;
  bool part_data(std::string_view bytes) override;
  bool part_end() override;
  bool refuse(HttpReply reply);
  void discard_file();

  App& app_;
  std::optional<MultipartStream> stream_;
  std::optional<HttpReply> refusal_;
  Part part_ = Part::ignored;
  std::string field_name_, field_;
  std::string token_;
  std::optional<std::string> key_;
  UploadLimits limits_;
  bool file_seen_ = false, file_done_ = false;
  int fd_ = -1;
  std::filesystem::path temp_;
  std::uint64_t size_ = 0;
  std::int64_t owner_stored_today_ = 0;  // the owner's bytes of the day when the file began
  static constexpr std::size_t kSniffBytes = 64;
  std::string head_;  // the file's first bytes, for the type check
  ObjectHash hash_;
};

}  // namespace kelvox::backend
