#pragma once
// Minisign signature verification (Ed25519 through libsodium): the public-key
// file, the signature file, prehashed ("ED", BLAKE2b-512 of the file) and
// legacy ("Ed", the file itself) signatures, and the trusted comment's global
// signature.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace kelvox::update {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The public-key file's text (comment line + key line).
Result<MinisignKey> parse_public_key_file(std::string_view file_text);
// The configured key: that file Base64-encoded into one line. Empty is refused.
Result<MinisignKey> parse_configured_key(std::string_view base64_text);
// The signature file's text (four lines).
Result<MinisignSignature> parse_signature_file(std::string_view file_text);

// Verifies a package as its bytes pass by, in one pass and in constant
// memory for both forms: feed every byte in order, then finish, which answers
// the trusted comment. The legacy form is checked as Ed25519 itself does it
// (the hash of R, the key and the message, then [S]B = R + [h]A), so the
// message never has to be held whole.
class PackageVerifier {
 public:
  static Result<PackageVerifier> start(const MinisignSignature& sig, const MinisignKey& key);
  PackageVerifier(PackageVerifier&&) noexcept;
  PackageVerifier& operator=(PackageVerifier&&) noexcept;
  ~PackageVerifier();
  void update(const char* data, std::size_t size);
  Result<std::string> finish();

 private:
  struct State;
  explicit PackageVerifier(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Verifies a file on disk; answers the trusted comment.
Result<std::string> verify_file(const std::filesystem::path& file, const MinisignSignature& sig,
                                const MinisignKey& key);

// Standard Base64 (with padding) → bytes; nullopt-like error when malformed.
Result<std::string> base64_decode(std::string_view text);

}  // namespace kelvox::update
