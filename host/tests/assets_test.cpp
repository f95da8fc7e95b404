/*
 * Tests the asset table against a fixture of seven files and against the embedded UI: lookup by
 * exact key, contents that decode back to the source bytes, route fallback to a page, and MIME
 * types chosen by extension.
 */
#include "assets/asset_table.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kelvox::assets {
const AssetTable& fixture_assets();  // built from tests/fixtures/assets

namespace {

std::string fixture_file(const std::string& key) {
  // The key is appended directly to the fixture root, so keys begin with "/"; binary mode keeps
  // the bytes exact for the comparison.
  std::ifstream in(std::string(KELVOX_ASSET_FIXTURES) + key, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(HostAssets, EveryFileIsFoundAndRoundTrips) {
  const AssetTable& t = fixture_assets();
  ASSERT_EQ(t.entry_count, 7u);
  for (size_t i = 0; i < t.entry_count; ++i) {
    const AssetEntry& e = t.entries[i];
    // find must return the entry's own address, not a copy.
    EXPECT_EQ(find(t, e.key), &e) << e.key;
    auto body = contents(t, e);
    ASSERT_TRUE(body) << e.key;
    EXPECT_EQ(body.value(), fixture_file(e.key)) << e.key;
  }
  EXPECT_STREQ(find(t, "/music/testplay.mp3")->mime, "audio/mpeg");
  EXPECT_STREQ(find(t, "/assets/index-Ab12Cd.js")->mime, "text/javascript; charset=utf-8");
}

TEST(HostAssets, MissingKeysAreNotFound) {
  const AssetTable& t = fixture_assets();
  // Lookup is exact: it is case-sensitive, needs the leading slash and has no fallback.
  for (const char* key : {"/nope", "index.html", "/INDEX.HTML", "/index.htm", "", "/sub/"}) {
    EXPECT_EQ(find(t, key), nullptr) << key;
  }
}

TEST(HostAssets, FallbackOrderLoadsThePageForRoutes) {
  const AssetTable& t = fixture_assets();
  // An exact key wins, "/docs" finds "/docs.html", a folder finds its index.html with or without a
  // trailing slash, and anything else, the empty path included, loads "/index.html".
  const std::pair<const char*, const char*> cases[] = {
      {"/login", "/index.html"},
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/docs", "/docs.html"},
      {"/sub", "/sub/index.html"},
      {"/sub/", "/sub/index.html"},
      {"/exam/123/detail", "/index.html"},
      {"/data.json", "/data.json"},
  };
  for (const auto& [path, key] : cases) {
    const AssetEntry* e = resolve(t, path);
    ASSERT_NE(e, nullptr) << path;
    EXPECT_STREQ(e->key, key) << path;
  }
}

TEST(HostAssets, ContentTypes) {
  EXPECT_EQ(mime_for("/a/b.css"), "text/css; charset=utf-8");
  EXPECT_EQ(mime_for("/x.png"), "image/png");
  EXPECT_EQ(mime_for("/x.svg"), "image/svg+xml");
  // Only the last path segment's extension counts, so a dot in a folder name gives the generic
  // type.
  EXPECT_EQ(mime_for("/dir.v2/file"), "application/octet-stream");
  EXPECT_EQ(mime_for("/noext"), "application/octet-stream");
}

TEST(HostAssets, TheEmbeddedUiHasItsPage) {
  const AssetTable& t = embedded_assets();
  // On failure the message names the table's source.
  ASSERT_NE(find(t, "/index.html"), nullptr) << t.source;
  for (size_t i = 0; i < t.entry_count; ++i) {
    const AssetEntry& e = t.entries[i];
    EXPECT_EQ(find(t, e.key), &e);
    auto body = contents(t, e);  // every file decodes to its recorded size
    ASSERT_TRUE(body) << e.key << ": " << body.error();
    EXPECT_EQ(body.value().size(), e.size) << e.key;
  }
}

}  // namespace
}  // namespace kelvox::assets
