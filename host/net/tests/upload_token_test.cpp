// Upload tokens checked against outside tools (openssl, basenc) as oracles.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "net/upload_token.hpp"

namespace kelvox::net::upload {
namespace {

// Runs a shell pipeline with `input` on its standard input; answers its output.
std::string run(const std::string& command, const std::string& input) {
  // mkstemp replaces the X's with a unique name and opens that file; the input goes through this
  // file so popen needs only read mode.
  char path[] = "/tmp/kelvox-net-oracle-XXXXXX";
  const int fd = ::mkstemp(path);
  // The marker text then fails whatever comparison uses it, rather than aborting the test.
  if (fd < 0) return "<mkstemp failed>";
  (void)::write(fd, input.data(), input.size());
  ::close(fd);
  std::string output;
  // The parentheses make a subshell, so the redirect feeds the whole pipeline's standard input and
  // not only its last command.
  if (FILE* pipe = ::popen(("(" + command + ") < " + path).c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
  }
  ::unlink(path);
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

// -w0 turns off line wrapping, so long inputs encode to one line, as base64_url does.
std::string oracle_base64url(const std::string& bytes) { return run("basenc --base64url -w0", bytes); }

std::string oracle_sign(const std::string& secret, const std::string& message) {
  // The secret is passed on the command line only in this test.
  return run("openssl dgst -sha1 -hmac '" + secret + "' -binary | basenc --base64url -w0", message);
}

TEST(UploadToken, Base64UrlMatchesBasencForEveryPaddingLength) {
  // Lengths 0 to 3 cover each remainder modulo 3: "f" needs two padding characters, "fo" one and
  // "foo" none. The byte string's length is given explicitly, and the last input is multi-byte
  // UTF-8.
  for (const std::string& bytes : {std::string(""), std::string("f"), std::string("fo"), std::string("foo"),
                                   std::string("\xfb\xff\xfe\x3e\x3f", 5), std::string("中文 key?/+")}) {
    // Streaming `bytes` prints the failing input.
    EXPECT_EQ(base64_url(bytes), oracle_base64url(bytes)) << bytes;
  }
  // A fixed expectation besides the oracle; two bytes leave a remainder of 2, hence one '='.
  EXPECT_EQ(base64_url(std::string("\xfb\xff", 2)), "-_8=") << "URL-safe alphabet, padded";
}

TEST(UploadToken, PolicyIsCompactWithDeadlineThenScope) {
  // Keys in this order with no spaces, since the token signs these exact bytes.
  EXPECT_EQ(put_policy("lorvex", 1700003600), R"({"deadline":1700003600,"scope":"lorvex"})");
  // A quote in the scope must come out escaped.
  EXPECT_EQ(put_policy("a\"b", 1), R"({"deadline":1,"scope":"a\"b"})");
}

TEST(UploadToken, TokenMatchesOpensslAndBasencVectors) {
  struct Case {
    std::string access, secret, bucket;
    std::int64_t deadline;
  };
  for (const Case& c : {Case{"AK0123456789abcdefghijABCDEFGHIJ01234567", "SKzyxwvutsrqponmlkjihgfedcba9876543210ZZ",
                             "lorvex", 1700003600},
                        Case{"ak", "s", "b", 0}, Case{"ak", "secret with spaces", "桶", 4102444800}}) {
    // The bucket is pasted in unescaped, so these cases hold no character JSON would escape.
    const std::string policy = R"({"deadline":)" + std::to_string(c.deadline) + R"(,"scope":")" + c.bucket + "\"}";
    const std::string encoded_policy = oracle_base64url(policy);
    // Expected layout: access key, signature of the encoded policy, encoded policy, joined by
    // colons.
    const std::string expected = c.access + ":" + oracle_sign(c.secret, encoded_policy) + ":" + encoded_policy;
    const std::string token = upload_token(c.access, c.secret, c.bucket, c.deadline);
    EXPECT_EQ(token, expected);
    EXPECT_EQ(std::count(token.begin(), token.end(), ':'), 2);
    // A short secret such as "s" could occur in the base64 text by chance, so only longer ones are
    // checked.
    if (c.secret.size() > 8) {
      EXPECT_EQ(token.find(c.secret), std::string::npos) << "the secret only signs";
    }
  }
}

TEST(UploadToken, DeadlineIsOneHourFromNow) {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::int64_t deadline = deadline_from_now();
  // The upper bound allows one second to pass between reading the clock and the call.
  EXPECT_GE(deadline, now + 3600);
  EXPECT_LE(deadline, now + 3601);
}

}  // namespace
}  // namespace kelvox::net::upload
