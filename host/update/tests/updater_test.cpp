#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fixture.hpp"
#include "support/loopback_server.hpp"
#include "update/install_layout.hpp"
#include "update/update_texts.hpp"
#include "update/updater.hpp"

namespace kelvox::update {
namespace {

using namespace testing;
using net::testing::LoopbackServer;
using net::testing::RecordedRequest;
using net::testing::Reply;

class UpdaterFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    make_key_pair(dir.path());
    prefix = dir.path() / "prefix";
    ASSERT_TRUE(install_package(make_package(dir.path(), "2.7.1"), prefix, "2.7.1"));
    package = make_package(dir.path(), "2.8.0");
    signature = base64(sign(dir.path(), package));
    served = read_text(package);
  }

  Reply handle(const RecordedRequest& r) {
    if (r.target == "/manifest") {
      if (manifest_status != 200) return Reply{manifest_status, "No Content", {}, ""};
      const std::string body = R"({"version":")" + offered +
                               R"(","pub_date":"2026-12-01T10:00:00Z","platforms":{"linux-x86_64":{"url":")" +
                               server->url("/pkg") + R"(","signature":")" + signature + R"("}}})";
      return Reply{200, "OK", {{"Content-Type", "application/json"}}, body};
    }
    return Reply{200, "OK", {{"Content-Length", std::to_string(served.size())}}, served};
  }

  Updater make(std::string key) {
    return Updater(UpdaterConfig{server->url("/manifest"), std::move(key), "2.7.1",
                                 prefix / "versions" / "2.7.1" / "bin" / "kelvox", dir.path() / "downloads"});
  }
  std::string key() { return base64(read_text(dir.path() / "key.pub")); }

  static Progress wait_done(Updater& u) {
    for (int i = 0; i < 500; ++i) {
      auto p = u.progress();
      if (p.state == DownloadState::ready || p.state == DownloadState::failed) return p;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Progress{};
  }

  TempDir dir;
  fs::path prefix, package;
  std::string signature, served, offered = "2.8.0";
  int manifest_status = 200;
  std::unique_ptr<LoopbackServer> server =
      std::make_unique<LoopbackServer>([this](const RecordedRequest& r) { return handle(r); });
};

TEST_F(UpdaterFlow, ChecksDownloadsVerifiesAndInstalls) {
  Updater u = make(key());
  auto offer = u.check();
  ASSERT_TRUE(offer) << offer.error();
  ASSERT_TRUE(offer.value().has_value());
  EXPECT_EQ(offer.value()->version, "2.8.0");
  ASSERT_TRUE(u.start_download());
  const Progress p = wait_done(u);
  ASSERT_EQ(p.state, DownloadState::ready) << p.error;
  EXPECT_EQ(p.content_length, served.size());
  EXPECT_EQ(p.received, served.size());
  auto installed = u.install();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(current_version(prefix), "2.8.0");
}

TEST_F(UpdaterFlow, ATamperedPackageIsRefusedAndNothingInstalled) {
  served[served.size() / 2] ^= 0x01;
  Updater u = make(key());
  ASSERT_TRUE(u.check());
  ASSERT_TRUE(u.start_download());
  const Progress p = wait_done(u);
  EXPECT_EQ(p.state, DownloadState::failed);
  EXPECT_EQ(p.error, text::kVerifyFailed);
  auto installed = u.install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), text::kNotDownloaded);
  EXPECT_EQ(current_version(prefix), "2.7.1");
  EXPECT_TRUE(fs::is_empty(dir.path() / "downloads"));  // the refused package is not kept
}

TEST_F(UpdaterFlow, NoUpdateWhenNotNewerOrNoContent) {
  for (const char* v : {"2.7.1", "2.7.0"}) {
    offered = v;
    Updater u = make(key());
    auto offer = u.check();
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_FALSE(offer.value().has_value()) << v;
    EXPECT_EQ(u.start_download().error(), text::kNoUpdate);
  }
  manifest_status = 204;
  Updater u = make(key());
  auto offer = u.check();
  ASSERT_TRUE(offer);
  EXPECT_FALSE(offer.value().has_value());
}

TEST_F(UpdaterFlow, AnEmptyKeyIsRefusedBeforeAnythingIsFetched) {
  Updater u = make("");
  auto offer = u.check();
  ASSERT_FALSE(offer);
  EXPECT_EQ(offer.error(), text::kEmptyKey);
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(UpdaterFlow, AnEndpointFailureIsReported) {
  manifest_status = 500;
  Updater u = make(key());
  auto offer = u.check();
  ASSERT_FALSE(offer);
  EXPECT_EQ(offer.error(), std::string(text::kEndpointFailed) + "HTTP 500");
}

TEST_F(UpdaterFlow, OutsideAnInstallPrefixInstallingIsRefused) {
  Updater u(
      UpdaterConfig{server->url("/manifest"), key(), "2.7.1", dir.path() / "loose" / "kelvox", dir.path() / "dl"});
  ASSERT_TRUE(u.check());
  ASSERT_TRUE(u.start_download());
  ASSERT_EQ(wait_done(u).state, DownloadState::ready);
  auto installed = u.install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), text::kNotInstalled);
}

}  // namespace
}  // namespace kelvox::update
