#pragma once
// Digests, random bytes and Base64 from the Windows system (BCrypt and
// CryptoAPI), so the Windows build needs no crypto library of its own.
#include <cstddef>
#include <string>
#include <string_view>

namespace kelvox::net::windows_crypto {

// The 20-byte HMAC-SHA1 of message under key.
std::string hmac_sha1(std::string_view key, std::string_view message);

// The 32-byte SHA-256 of data.
std::string sha256(std::string_view data);

// `count` bytes from the system's preferred random generator.
std::string random_bytes(std::size_t count);

// Standard Base64 (RFC 4648 section 4) with "=" padding, on one line.
std::string base64(std::string_view bytes);

}  // namespace kelvox::net::windows_crypto
