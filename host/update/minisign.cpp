/*
 * Checks minisign signatures with libsodium. The public-key file and the four-line signature file
 * are parsed into fixed-size arrays. PackageVerifier then streams a package through the hash its
 * algorithm tag picks, and finish checks the package signature and the global signature over the
 * trusted comment. Calls run start, update for every byte in order, then finish; verify_file does
 * this for a file on disk.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "update/update_texts.hpp"

namespace kelvox::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // A function-local static runs sodium_init once, on the first call; later calls return the
  // stored outcome.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // One trailing '\r' is dropped so CRLF files parse like LF ones; a final newline adds no empty
    // line, since the loop stops when start reaches the end.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  if (!sodium_ready()) return fail("libsodium could not start");
  // Base64 gives at most three bytes per four characters, so size*3/4 plus 3 bounds the output: a
  // 56-character line gets 45 bytes and decodes to 42.
  std::string out(text.size() * 3 / 4 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Requiring end to reach the text's end refuses trailing characters the decoder stopped at; the
  // null ignore set means nothing is skipped.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail("not Base64");
  out.resize(len);
  return out;
}

Result<MinisignKey> parse_public_key_file(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  std::string_view key_line;
  for (auto line : lines) {
    line = trim(line);
    // The first non-empty line that is not the untrusted comment is the key line; lines after it
    // are not read.
    if (line.empty() || line.substr(0, kUntrusted.size()) == kUntrusted) continue;
    key_line = line;
    break;
  }
  if (key_line.empty()) return fail(std::string(text::kBadKey) + "no key line");
  auto raw = base64_decode(key_line);
  // The 42 bytes are the two-byte "Ed" tag, the 8-byte key id at offset 2 and the 32-byte key at
  // offset 10.
  if (!raw || raw.value().size() != 42 || raw.value().substr(0, 2) != "Ed")
    return fail(std::string(text::kBadKey) + "the key line is not an Ed25519 minisign key");
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw.value().data() + 2, 8);
  std::memcpy(key.public_key.data(), raw.value().data() + 10, 32);
  return key;
}

Result<MinisignKey> parse_configured_key(std::string_view base64_text) {
  base64_text = trim(base64_text);
  if (base64_text.empty()) return fail(std::string(text::kEmptyKey));
  // The configured text is the whole key file Base64-encoded, so it is decoded here and its key
  // line is decoded again by parse_public_key_file.
  auto file = base64_decode(base64_text);
  if (!file) return fail(std::string(text::kBadKey) + "not Base64");
  return parse_public_key_file(file.value());
}

Result<MinisignSignature> parse_signature_file(std::string_view file_text) {
  std::vector<std::string_view> lines;
  // Blank lines are dropped before counting, so exactly four lines must remain: untrusted comment,
  // signature, trusted comment, global signature.
  for (auto line : lines_of(file_text))
    if (!trim(line).empty()) lines.push_back(trim(line));
  if (lines.size() != 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted)
    return fail(std::string(text::kBadSignature) + "expected four lines with the untrusted and trusted comments");
  auto sig = base64_decode(lines[1]);
  // 74 bytes: the two-byte algorithm tag, the 8-byte key id at offset 2 and the 64-byte signature
  // at offset 10.
  if (!sig || sig.value().size() != 74)
    return fail(std::string(text::kBadSignature) + "the signature line is malformed");
  MinisignSignature out;
  const std::string_view algorithm = std::string_view(sig.value()).substr(0, 2);
  if (algorithm == "ED") {
    out.prehashed = true;
  } else if (algorithm != "Ed") {
    return fail(std::string(text::kBadSignature) + "unknown signature algorithm");
  }
  std::memcpy(out.key_id.data(), sig.value().data() + 2, 8);
  std::memcpy(out.signature.data(), sig.value().data() + 10, 64);
  // The line was trimmed, so trailing spaces or tabs are not part of the comment the global
  // signature is checked against.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global.value().size() != 64)
    return fail(std::string(text::kBadSignature) + "the trusted comment signature is malformed");
  std::memcpy(out.global_signature.data(), global.value().data(), 64);
  return out;
}

// Both hash states are stored, but sig.prehashed decides which one is used.
struct PackageVerifier::State {
  MinisignSignature sig;
  MinisignKey key;
  crypto_generichash_state blake;  // prehashed form
  crypto_hash_sha512_state sha;    // legacy form: SHA-512(R || A || message)
};

PackageVerifier::PackageVerifier(std::unique_ptr<State> state) : state_(std::move(state)) {}
PackageVerifier::PackageVerifier(PackageVerifier&&) noexcept = default;
PackageVerifier& PackageVerifier::operator=(PackageVerifier&&) noexcept = default;
PackageVerifier::~PackageVerifier() = default;

Result<PackageVerifier> PackageVerifier::start(const MinisignSignature& sig, const MinisignKey& key) {
  if (!sodium_ready()) return fail("libsodium could not start");
  // A signature from another key id is refused before any hashing.
  if (sig.key_id != key.key_id) return fail(std::string(text::kKeyIdMismatch));
  auto state = std::make_unique<State>();
  state->sig = sig;
  state->key = key;
  if (sig.prehashed) {
    crypto_generichash_init(&state->blake, nullptr, 0, crypto_generichash_BYTES_MAX);
  } else {
    crypto_hash_sha512_init(&state->sha);
    // Ed25519 hashes R (the signature's first 32 bytes), then the public key, then the message, so
    // R and A go in now and update appends the package bytes after them.
    crypto_hash_sha512_update(&state->sha, sig.signature.data(), 32);
    crypto_hash_sha512_update(&state->sha, key.public_key.data(), key.public_key.size());
  }
  return PackageVerifier(std::move(state));
}

void PackageVerifier::update(const char* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  if (state_->sig.prehashed) {
    crypto_generichash_update(&state_->blake, bytes, size);
  } else {
    crypto_hash_sha512_update(&state_->sha, bytes, size);
  }
}

namespace {

// Ed25519's check with the message's hash already taken: [S]B - [h]A == R,
// with S canonical and R and A points of the main subgroup (as libsodium's
// own verification requires).
bool ed25519_verify_hashed(const std::array<std::uint8_t, 64>& signature, const unsigned char (&hash)[64],
                           const std::array<std::uint8_t, 32>& public_key) {
  const unsigned char* r = signature.data();
  const unsigned char* s = signature.data() + 32;
  unsigned char wide[64] = {};
  std::memcpy(wide, s, 32);
  unsigned char s_reduced[32];
  // scalar_reduce takes 64 bytes, so S is zero-extended into wide; if reducing changes it, S was
  // not below the group order and the signature is refused.
  crypto_core_ed25519_scalar_reduce(s_reduced, wide);
  if (sodium_memcmp(s_reduced, s, 32) != 0) return false;  // S must be below the group order
  if (crypto_core_ed25519_is_valid_point(r) != 1 || crypto_core_ed25519_is_valid_point(public_key.data()) != 1)
    return false;
  unsigned char h[32];
  crypto_core_ed25519_scalar_reduce(h, hash);
  unsigned char sb[32], ha[32], expected_r[32];
  // The noclamp forms use S and h as they are, without key clamping; any nonzero return counts as
  // a failed check.
  if (crypto_scalarmult_ed25519_base_noclamp(sb, s) != 0) return false;
  if (crypto_scalarmult_ed25519_noclamp(ha, h, public_key.data()) != 0) return false;
  if (crypto_core_ed25519_sub(expected_r, sb, ha) != 0) return false;
  // R is accepted only when [S]B - [h]A equals it byte for byte.
  return sodium_memcmp(expected_r, r, 32) == 0;
}

}  // namespace

Result<std::string> PackageVerifier::finish() {
  const MinisignSignature& sig = state_->sig;
  const MinisignKey& key = state_->key;
  bool valid = false;
  if (sig.prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state_->blake, digest, sizeof digest);
    // In the prehashed form the 64-byte BLAKE2b digest itself is the message the signature covers.
    valid = crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, key.public_key.data()) == 0;
  } else {
    unsigned char hash[64];
    crypto_hash_sha512_final(&state_->sha, hash);
    valid = ed25519_verify_hashed(sig.signature, hash, key.public_key);
  }
  if (!valid) return fail(std::string(text::kVerifyFailed));

  // The trusted comment is bound to the signature: sign(signature || comment).
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  // An altered trusted comment fails here even when the package signature held, since the global
  // signature covers the signature bytes followed by the comment.
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.public_key.data()) != 0)
    return fail(std::string(text::kTrustedCommentFailed));
  return sig.trusted_comment;
}

Result<std::string> verify_file(const std::filesystem::path& file, const MinisignSignature& sig,
                                const MinisignKey& key) {
  auto verifier = PackageVerifier::start(sig, key);
  if (!verifier) return fail(verifier.error());
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(std::string(text::kVerifyFailed) + ": the package cannot be read");
  // Reads 64 KiB at a time; the last read is short, and update gets whatever gcount reports.
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    verifier.value().update(buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  return verifier.value().finish();
}

}  // namespace kelvox::update
