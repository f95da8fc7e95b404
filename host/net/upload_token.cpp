/*
 * Builds the upload token for object storage. put_policy writes the bucket and expiry as JSON,
 * base64_url encodes it, hmac_sha1 signs that encoded text with the secret key, and the signature
 * is encoded the same way before the parts are joined with ':'. deadline_from_now supplies the
 * expiry. Windows uses the system's crypto; other builds use OpenSSL.
 */
#include "net/upload_token.hpp"

#ifdef _WIN32
#include "net/windows_crypto.hpp"
#else
#include <openssl/evp.h>
#include <openssl/hmac.h>
#endif

#include <chrono>
#include <nlohmann/json.hpp>

namespace kelvox::net::upload {

std::string base64_url(std::string_view bytes) {
#ifdef _WIN32
  std::string out = windows_crypto::base64(bytes);
#else
  // Room for 4 characters per started 3-byte group plus the NUL that EVP_EncodeBlock writes; for
  // example, 5 bytes need 4*2+1 = 9.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // Drops the NUL: n counts only the encoded characters, so 8 for 5 bytes.
  out.resize(static_cast<size_t>(n));
#endif
  // Switches to the URL-safe alphabet; the '=' padding is kept.
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::string hmac_sha1(std::string_view key, std::string_view message) {
#ifdef _WIN32
  return windows_crypto::hmac_sha1(key, message);
#else
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // An empty view may have a null data pointer, so an empty key is passed as "".
  HMAC(EVP_sha1(), key.empty() ? "" : key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
  return std::string(reinterpret_cast<const char*>(digest), length);
#endif
}

std::string put_policy(std::string_view bucket, std::int64_t deadline) {
  nlohmann::ordered_json policy;
  policy["deadline"] = deadline;
  policy["scope"] = std::string(bucket);
  // Compact output with no indentation. Invalid UTF-8 in the bucket is replaced rather than thrown
  // on, and ordered_json keeps deadline before scope.
  return policy.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string upload_token(std::string_view access_key, std::string_view secret_key, std::string_view bucket,
                         std::int64_t deadline) {
  const std::string encoded_policy = base64_url(put_policy(bucket, deadline));
  // The signature covers the encoded policy text, not the raw JSON.
  const std::string sign = base64_url(hmac_sha1(secret_key, encoded_policy));
  std::string token(access_key);
  token += ':';
  token += sign;
  token += ':';
  token += encoded_policy;
  return token;
}

std::int64_t deadline_from_now() {
  using namespace std::chrono;
  // The expiry is Unix seconds, one token lifetime ahead of now.
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count() + kTokenLifetimeSecs;
}

}  // namespace kelvox::net::upload
