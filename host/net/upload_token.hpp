#pragma once
// The object-storage upload token: "accessKey:sign:policy", where policy is
// the URL-safe Base64 of {"deadline":N,"scope":"BUCKET"} and sign the URL-safe
// Base64 of HMAC-SHA1(secretKey, policy).
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvox::net::upload {

inline constexpr std::int64_t kTokenLifetimeSecs = 3600;

// RFC 4648 section 5 alphabet ("-" and "_"), with "=" padding.
std::string base64_url(std::string_view bytes);

// The 20-byte HMAC-SHA1 of message under key.
std::string hmac_sha1(std::string_view key, std::string_view message);

// The compact put policy JSON for a bucket and an expiry second.
std::string put_policy(std::string_view bucket, std::int64_t deadline);

std::string upload_token(std::string_view access_key, std::string_view secret_key, std::string_view bucket,
                         std::int64_t deadline);

// Seconds since 1970 now, plus the token lifetime.
std::int64_t deadline_from_now();

}  // namespace kelvox::net::upload
