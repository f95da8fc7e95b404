// Digests and the upload token on BCrypt: known answers, and the token rule
// the Linux build computes with OpenSSL.
#include <gtest/gtest.h>

#include <set>

#include "net/upload_token.hpp"
#include "net/windows_crypto.hpp"

namespace kelvox::net {
namespace {

// Splits each byte into its high and low nibble, using lowercase digits: byte 0xb6 gives "b6".
std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

TEST(HostWinCrypto, HmacSha1KnownAnswers) {
  const struct {
    std::string key, message, digest;
  } cases[] = {
      // RFC 2202 test cases 1 and 2, a key longer than the block, and an empty key.
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {"", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(windows_crypto::hmac_sha1(c.key, c.message)), c.digest) << c.message;
}

// Sixteen 32-byte draws must all differ, which catches a generator that returns fixed or repeating
// output.
TEST(HostWinCrypto, Sha256AndRandomBytes) {
  EXPECT_EQ(hex(windows_crypto::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    const std::string bytes = windows_crypto::random_bytes(32);
    ASSERT_EQ(bytes.size(), 32u);
    seen.insert(bytes);
  }
  EXPECT_EQ(seen.size(), 16u);
}

// This is the URL alphabet, with "-" and "_" in place of "+" and "/", but "=" padding is kept:
// bytes fb ff bf give "-_-_", and two bytes give three characters plus one "=".
TEST(HostWinCrypto, Base64UrlAlphabetAndPadding) {
  const struct {
    std::string bytes, encoded;
  } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xfb\xff\xbf", "-_-_"}, {"\xff\xfe", "__4="},
  };
  for (const auto& c : cases) EXPECT_EQ(upload::base64_url(c.bytes), c.encoded);
}

// Fixed inputs pin the exact token, so any drift from the rule shared with the Linux build shows
// up here.
TEST(HostWinCrypto, UploadTokenMatchesTheSharedRule) {
  EXPECT_EQ(upload::upload_token("ak", "secret-key", "kelvox-bucket", 1700000000),
            "ak:NQavlYl6cpZist0lyzm3KaIf9Xk=:eyJkZWFkbGluZSI6MTcwMDAwMDAwMCwic2NvcGUiOiJrZWx2b3gtYnVja2V0In0=");
}

}  // namespace
}  // namespace kelvox::net
