/*
 * Checks that parse_manifest turns an updater JSON response into an offer for one target and
 * installer kind, or fails with an error whose text starts with a fixed message. A parameter table
 * drives one generated test per row, and each test is named after its row. Further tests cover
 * three things: the choice between a plain platform entry and one whose key adds the installer
 * kind, the RFC 3339 date check, and the target and installer names the build reports for its
 * system.
 */
#include <gtest/gtest.h>

#include "update/manifest.hpp"

namespace kelvox::update {
namespace {

// One table row. The name becomes the generated test's name, and error is a prefix the error text
// must start with; nullptr means the manifest must parse.
struct Case {
  const char* name;
  const char* json;
  const char* error;  // nullptr: accepted
};

class ManifestErrors : public ::testing::TestWithParam<Case> {};

TEST_P(ManifestErrors, ReportsTheExactText) {
  // Every row is parsed for target linux-x86_64 with the tar installer kind, so a row whose only
  // platform entry is windows-x86_64 fails with the missing-target text.
  auto offer = parse_manifest(GetParam().json, "linux-x86_64", "tar");
  if (GetParam().error == nullptr) {
    EXPECT_TRUE(offer) << offer.error();
  } else {
    ASSERT_FALSE(offer);
    // rfind with position 0 matches only at the start, so this is a prefix check. An error that
    // appends the rejected value, such as the pub_date text followed by "yesterday", still matches
    // a row that gives only the fixed part.
    EXPECT_EQ(offer.error().rfind(GetParam().error, 0), 0u) << offer.error();
  }
}

// Rows without a platforms object put url and signature at the top level. single_package shows
// that this form is accepted without a pub_date, and the date rows use it so that only the date
// can fail. An empty url is reported like a missing one. The last argument names each generated
// test after its row.
INSTANTIATE_TEST_SUITE_P(
    Table, ManifestErrors,
    ::testing::Values(
        Case{
            "ok",
            R"({"version":"2.8.0","pub_date":"2026-12-01T10:00:00Z","platforms":{"linux-x86_64":{"url":"http://x/p","signature":"c2ln"}}})",
            nullptr},
        Case{"no_url", R"({"version":"2.8.0","platforms":{"linux-x86_64":{"signature":"c2ln"}}})",
             "the `url` field was not set on the updater response"},
        Case{"empty_url", R"({"version":"2.8.0","platforms":{"linux-x86_64":{"url":"","signature":"c2ln"}}})",
             "the `url` field was not set on the updater response"},
        Case{"no_signature", R"({"version":"2.8.0","platforms":{"linux-x86_64":{"url":"http://x/p"}}})",
             "the `signature` field was not set on the updater response"},
        Case{"no_target",
             R"({"version":"2.8.0","platforms":{"windows-x86_64":{"url":"http://x/p","signature":"c2ln"}}})",
             "the platform `linux-x86_64` was not found on the response `platforms` object"},
        Case{"bad_date", R"({"version":"2.8.0","pub_date":"yesterday","url":"http://x/p","signature":"c2ln"})",
             "invalid value for `pub_date`:"},
        Case{"bad_month",
             R"({"version":"2.8.0","pub_date":"2026-13-01T10:00:00Z","url":"http://x/p","signature":"c2ln"})",
             "invalid value for `pub_date`:"},
        Case{"no_version", R"({"url":"http://x/p","signature":"c2ln"})",
             "the `version` field was not set on the updater response"},
        Case{"bad_version", R"({"version":"latest","url":"http://x/p","signature":"c2ln"})",
             "invalid value for `version`: latest"},
        Case{"not_json", "<html>", "the updater response is not a JSON object"},
        Case{"single_package", R"({"version":"2.8.0","url":"http://x/p","signature":"c2ln"})", nullptr},
        Case{"single_no_signature", R"({"version":"2.8.0","url":"http://x/p"})",
             "the `signature` field was not set on the updater response"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both linux-x86_64 and linux-x86_64-tar are present, and the entry whose key adds the installer
// kind wins, so url is "kind". notes is read from the top level of the response.
TEST(Manifest, PrefersTheEntryWithTheInstallerKind) {
  auto offer = parse_manifest(
      R"({"version":"2.8.0","notes":"n","platforms":{"linux-x86_64":{"url":"plain","signature":"a"},"linux-x86_64-tar":{"url":"kind","signature":"b"}}})",
      "linux-x86_64", "tar");
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_EQ(offer.value().url, "kind");
  EXPECT_EQ(offer.value().notes, "n");
}

// Accepted forms have a date, a T, a time and a zone, either Z or a signed two-digit hh:mm offset,
// with fractional seconds allowed. The refused forms are a bare date, a space in place of T, 29
// February in the non-leap 2025, hour 24 and a one-digit offset hour.
TEST(Manifest, AcceptsRfc3339Forms) {
  for (const char* ok : {"2026-12-01T10:00:00Z", "2026-12-01T10:00:00.123+08:00", "2024-02-29T00:00:00-05:30"})
    EXPECT_TRUE(is_rfc3339(ok)) << ok;
  for (const char* bad : {"2026-12-01", "2026-12-01 10:00:00Z", "2025-02-29T00:00:00Z", "2026-12-01T24:00:00Z",
                          "2026-12-01T10:00:00+8:00"})
    EXPECT_FALSE(is_rfc3339(bad)) << bad;
}

// The expected names follow the build's system: a Windows build expects windows-x86_64 with msi,
// and any other build expects linux-x86_64 with tar.
TEST(Manifest, TargetNameIsSystemAndArchitecture) {
#if defined(_WIN32)
  EXPECT_EQ(current_target(), "windows-x86_64");
  EXPECT_EQ(current_installer_kind(), "msi");
#else
  EXPECT_EQ(current_target(), "linux-x86_64");
  EXPECT_EQ(current_installer_kind(), "tar");
#endif
}

}  // namespace
}  // namespace kelvox::update
