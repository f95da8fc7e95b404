/*
 * Exercises the signature key and signature-file code against key pairs and signatures that the
 * test fixture makes in a temporary folder. SetUp writes two key pairs and a package file, then
 * parses the configured key as the base64 of the public key file. verify() runs signature-file
 * parsing and then file verification, so each test sees the first error either step returns. Free
 * tests at the end check that malformed keys and malformed signature files are refused by prefix.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "update/minisign.hpp"
#include "update/update_texts.hpp"

namespace kelvox::update {
namespace {

using namespace testing;

class Minisign : public ::testing::Test {
 protected:
  // The second pair, named other, lets a test sign with a key whose id differs from the configured
  // one.
  void SetUp() override {
    make_key_pair(dir.path());
    make_key_pair(dir.path(), "other");
    file = dir.path() / "package.tar.gz";
    // The payload sits after 100000 filler bytes, so a change to its last byte lies far from the
    // start of the file.
    write_text(file, std::string(100000, 'k') + "payload");
    auto parsed = parse_configured_key(base64(read_text(dir.path() / "key.pub")));
    ASSERT_TRUE(parsed) << parsed.error();
    key = parsed.value();
  }

  // A malformed signature file is reported with the parser's error before the package is read. On
  // success the value is the trusted comment, which the tests search for the fixture's default
  // comment text.
  Result<std::string> verify(const std::string& sig_text) {
    auto sig = parse_signature_file(sig_text);
    if (!sig) return fail(sig.error());
    return verify_file(file, sig.value(), key);
  }

  TempDir dir;
  fs::path file;
  MinisignKey key;
};

TEST_F(Minisign, ConfiguredKeyIsTheBase64OfThePublicKeyFile) {
  const std::string encoded = base64(read_text(dir.path() / "key.pub"));
  EXPECT_EQ(encoded.size(), 152u);  // the deployment's form
}

TEST_F(Minisign, PrehashedAndLegacySignaturesVerify) {
  for (bool legacy : {false, true}) {
    const std::string sig = sign(dir.path(), file, legacy);
    auto parsed = parse_signature_file(sig);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed.value().prehashed, !legacy);
    auto ok = verify(sig);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok.value().find("kelvox test") != std::string::npos, true) << ok.value();
  }
}

TEST_F(Minisign, RefusesATamperedPackage) {
  for (bool legacy : {false, true}) {  // the legacy form is checked streaming too
    // The file is rewritten each round because the previous round left the altered byte in it.
    write_text(file, std::string(100000, 'k') + "payload");
    const std::string sig = sign(dir.path(), file, legacy);
    // Only the case of the final letter changes, so the file keeps its size and only the content
    // check can fail.
    write_text(file, std::string(100000, 'k') + "payloaD");
    auto res = verify(sig);
    ASSERT_FALSE(res) << legacy;
    EXPECT_EQ(res.error(), text::kVerifyFailed) << legacy;
  }
}

TEST_F(Minisign, RefusesAnotherKeysSignature) {
  auto res = verify(sign(dir.path(), file, false, "other"));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error(), text::kKeyIdMismatch);
}

TEST_F(Minisign, RefusesAnEditedTrustedComment) {
  std::string sig = sign(dir.path(), file);
  const auto at = sig.find("kelvox test");
  ASSERT_NE(at, std::string::npos);
  // Replacing eleven characters with eleven characters keeps the signature file parseable, so the
  // failure comes from the trusted comment's own signature check.
  sig.replace(at, 11, "kelvox TEST");
  auto res = verify(sig);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error(), text::kTrustedCommentFailed);
}

TEST(MinisignKeys, RefusesEmptyAndMalformedKeys) {
  struct Case {
    std::string input;
    std::string_view prefix;
  };
  // Empty and whitespace-only input both give the empty-key text. Text that is not base64, and a
  // base64 text whose decoded key file is refused, give the bad-key prefix.
  for (const Case& c : {Case{"", text::kEmptyKey}, Case{"   ", text::kEmptyKey}, Case{"not base64!", text::kBadKey},
                        Case{testing::base64("untrusted comment: x\nRWQ=\n"), text::kBadKey}}) {
    auto key = parse_configured_key(c.input);
    ASSERT_FALSE(key) << c.input;
    EXPECT_EQ(key.error().rfind(c.prefix, 0), 0u) << key.error();
  }
}

TEST(MinisignSignatures, RefusesMalformedSignatureFiles) {
  // The inputs are an empty file, a file with only the untrusted line and one payload, a file
  // whose four lines are present but whose payloads are refused, and four lines without the
  // expected comment prefixes. Each must start with the bad-signature prefix.
  for (const char* bad : {"", "untrusted comment: a\nRUQ=\n", "untrusted comment: a\nAAAA\ntrusted comment: t\nAAAA\n",
                          "one\ntwo\nthree\nfour\n"}) {
    auto sig = parse_signature_file(bad);
    ASSERT_FALSE(sig) << bad;
    EXPECT_EQ(sig.error().rfind(text::kBadSignature, 0), 0u) << sig.error();
  }
}

}  // namespace
}  // namespace kelvox::update
