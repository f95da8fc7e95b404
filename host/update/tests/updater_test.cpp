/*
 * Runs the updater end to end against a loopback HTTP server that the fixture controls. check()
 * reads the manifest, start_download() fetches and verifies the package while progress() is polled
 * until it reports ready or failed, and install() puts the package into the install prefix. SetUp
 * installs 2.7.1 into the prefix and signs a 2.8.0 package whose comment binds version, target,
 * size and file count. handle() builds each reply from the fixture's fields, so a test changes
 * those fields before it constructs its Updater. The free tests at the end check the transport
 * rules and the parsing of the signed comment on their own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fixture.hpp"
#include "support/loopback_server.hpp"
#include "update/install_layout.hpp"
#include "update/package_binding.hpp"
#include "update/transport_rules.hpp"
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
  // The installed 2.7.1 is what current_version reports until an install succeeds. The 2.8.0
  // package is signed here, before any test alters served, so a byte changed in served later is a
  // tamper and not a different signed file.
  void SetUp() override {
    make_key_pair(dir.path());
    prefix = dir.path() / "prefix";
    ASSERT_TRUE(install_package(make_package(dir.path(), "2.7.1"), prefix, "2.7.1"));
    package = make_package(dir.path(), "2.8.0");
    // The manifest carries the signature file in base64, the same form offer_package produces.
    signature = base64(sign(dir.path(), package, false, "key", "kelvox 2.8.0 linux-x86_64 size=21 files=3"));
    served = read_text(package);
  }

  // A set manifest_reply or package_reply is returned as is, which lets tests serve chunked
  // bodies, redirects or slow transfers. Otherwise a manifest status other than 200 gives an empty
  // reply with that status, and every target other than /manifest receives the bytes in served.
  Reply handle(const RecordedRequest& r) {
    if (r.target == "/manifest" && manifest_reply) return *manifest_reply;
    if (r.target == "/pkg" && package_reply) return *package_reply;
    if (r.target == "/manifest") {
      if (manifest_status != 200) return Reply{manifest_status, "No Content", {}, ""};
      // The package url points back at this server, so the package shares the endpoint's origin
      // and passes the origin rule.
      const std::string body = R"({"version":")" + offered +
                               R"(","pub_date":"2026-12-01T10:00:00Z","platforms":{"linux-x86_64":{"url":")" +
                               server->url("/pkg") + R"(","signature":")" + signature + R"("}}})";
      return Reply{200, "OK", {{"Content-Type", "application/json"}}, body};
    }
    return Reply{200, "OK", {{"Content-Length", std::to_string(served.size())}}, served};
  }

  UpdaterConfig config(std::string key) {
    // The executable sits under prefix/versions/2.7.1/bin. A test that moves it to a loose folder
    // sees install() refused with kNotInstalled, while check and download still work.
    UpdaterConfig c{server->url("/manifest"), std::move(key), "2.7.1", prefix / "versions" / "2.7.1" / "bin" / "kelvox",
                    dir.path() / "downloads"};
    c.transport.allow_loopback_http = true;  // the loopback server speaks plain http
    return c;
  }
  Updater make(std::string key) { return Updater(config(std::move(key))); }

  // The package offered is `archive`, signed with `comment`.
  void offer_package(const fs::path& archive, const std::string& comment, bool legacy = false) {
    signature = base64(sign(dir.path(), archive, legacy, "key", comment));
    served = read_text(archive);
  }

  // Nothing of a refused download stays but the lock file.
  bool downloads_hold_nothing() const {
    for (const auto& e : fs::directory_iterator(dir.path() / "downloads"))
      if (e.path().filename() != ".lock") return false;
    return true;
  }
  std::string key() { return base64(read_text(dir.path() / "key.pub")); }

  // Polls every 20 ms for at most 500 rounds, about ten seconds. On timeout it returns a
  // default-constructed Progress.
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
  // offered is the version the manifest advertises. signature and served are what the server hands
  // out, and tests overwrite them to offer other packages or tampered bytes.
  std::string signature, served, offered = "2.8.0";
  int manifest_status = 200;
  std::optional<Reply> manifest_reply, package_reply;
  // Members are destroyed in reverse order, so the server, declared last, goes before the fields
  // its handler reads.
  std::unique_ptr<LoopbackServer> server =
      std::make_unique<LoopbackServer>([this](const RecordedRequest& r) { return handle(r); });
};

TEST_F(UpdaterFlow, ChecksDownloadsVerifiesAndInstalls) {
  Updater u = make(key());
  // A successful check holds an optional offer: empty means no update, and a value is the offer to
  // download.
  auto offer = u.check();
  ASSERT_TRUE(offer) << offer.error();
  ASSERT_TRUE(offer.value().has_value());
  EXPECT_EQ(offer.value()->version, "2.8.0");
  ASSERT_TRUE(u.start_download());
  const Progress p = wait_done(u);
  ASSERT_EQ(p.state, DownloadState::ready) << p.error;
  // The package reply carries Content-Length, so once the download is ready both content_length
  // and received equal the served size.
  EXPECT_EQ(p.content_length, served.size());
  EXPECT_EQ(p.received, served.size());
  auto installed = u.install();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(current_version(prefix), "2.8.0");
}

TEST_F(UpdaterFlow, ATamperedPackageIsRefusedAndNothingInstalled) {
  // Flipping one bit in the middle changes the served bytes but not the signature made in SetUp.
  served[served.size() / 2] ^= 0x01;
  Updater u = make(key());
  ASSERT_TRUE(u.check());
  ASSERT_TRUE(u.start_download());
  const Progress p = wait_done(u);
  EXPECT_EQ(p.state, DownloadState::failed);
  EXPECT_EQ(p.error, text::kVerifyFailed);
  auto installed = u.install();
  ASSERT_FALSE(installed);
  // A refused download leaves nothing to install, so install() reports not-downloaded rather than
  // the verification error.
  EXPECT_EQ(installed.error(), text::kNotDownloaded);
  EXPECT_EQ(current_version(prefix), "2.7.1");
  EXPECT_TRUE(downloads_hold_nothing());  // the refused package is not kept
}

TEST_F(UpdaterFlow, NoUpdateWhenNotNewerOrNoContent) {
  // Both an equal and an older version count as no update, and start_download then refuses with
  // the no-update text.
  for (const char* v : {"2.7.1", "2.7.0"}) {
    offered = v;
    Updater u = make(key());
    auto offer = u.check();
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_FALSE(offer.value().has_value()) << v;
    EXPECT_EQ(u.start_download().error(), text::kNoUpdate);
  }
  // A 204 reply counts as no update, not as an endpoint failure.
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
  // The key is checked before any request, so the server recorded none.
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(UpdaterFlow, AnEndpointFailureIsReported) {
  manifest_status = 500;
  Updater u = make(key());
  auto offer = u.check();
  ASSERT_FALSE(offer);
  // The endpoint prefix is followed by the HTTP status, here "HTTP 500".
  EXPECT_EQ(offer.error(), std::string(text::kEndpointFailed) + "HTTP 500");
}

TEST_F(UpdaterFlow, OutsideAnInstallPrefixInstallingIsRefused) {
  UpdaterConfig c = config(key());
  // Check and download still succeed with this executable; only install() needs it inside an
  // install prefix.
  c.executable = dir.path() / "loose" / "kelvox";
  Updater u(c);
  ASSERT_TRUE(u.check());
  ASSERT_TRUE(u.start_download());
  ASSERT_EQ(wait_done(u).state, DownloadState::ready);
  auto installed = u.install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), text::kNotInstalled);
}

// A signature binds its package to one version and one target: a genuine,
// correctly signed package of another version or target is still refused.
TEST_F(UpdaterFlow, ASignedPackageOfAnotherVersionOrTargetIsRefused) {
  struct Case {
    const char* name;
    const char* archive_version;
    const char* comment;
    std::string refusal;
  };
  for (const Case& c : {
           // Each package is genuine and signed with the trusted key, so the refusal comes only
           // from the comment's binding. Version 2.7.0 against the offered 2.8.0, target
           // linux-aarch64 against linux-x86_64, a comment with no binding, and one with an
           // unknown field each give their own text.
           Case{"older package under a newer manifest", "2.7.0", "kelvox 2.7.0 linux-x86_64",
                text::signed_for_other_version("2.7.0", "2.8.0")},
           Case{"another target", "2.8.0", "kelvox 2.8.0 linux-aarch64",
                text::signed_for_other_target("linux-aarch64", "linux-x86_64")},
           Case{"no binding", "2.8.0", "kelvox test", std::string(text::kUnboundPackage) + "kelvox test"},
           Case{"unknown field", "2.8.0", "kelvox 2.8.0 linux-x86_64 mode=any",
                std::string(text::kUnboundPackage) + "kelvox 2.8.0 linux-x86_64 mode=any"},
       }) {
    // offer_package replaces signature and served before the Updater is made, so the next check()
    // advertises this archive.
    offer_package(make_package(dir.path(), c.archive_version), c.comment);
    Updater u = make(key());
    ASSERT_TRUE(u.check()) << c.name;
    ASSERT_TRUE(u.start_download()) << c.name;
    const Progress p = wait_done(u);
    EXPECT_EQ(p.state, DownloadState::failed) << c.name;
    EXPECT_EQ(p.error, c.refusal) << c.name;
    EXPECT_EQ(u.install().error(), text::kNotDownloaded) << c.name;
    EXPECT_EQ(current_version(prefix), "2.7.1") << c.name;
    EXPECT_TRUE(downloads_hold_nothing()) << c.name;
  }
}

TEST_F(UpdaterFlow, ARunningVersionThatCannotBeComparedRefusesInsteadOfAccepting) {
  UpdaterConfig c = config(key());
  // An unparseable running version fails the check with the unknown-version prefix followed by the
  // version text, so no offer is judged newer.
  c.running_version = "dev-build";
  Updater u(c);
  auto offer = u.check();
  ASSERT_FALSE(offer);
  EXPECT_EQ(offer.error(), std::string(text::kRunningVersionUnknown) + "dev-build");
}

// What was verified is what is installed: a second process rewriting the
// downloaded file after verification changes nothing that gets installed.
TEST_F(UpdaterFlow, APackageRewrittenAfterVerificationIsNotWhatGetsInstalled) {
  // A second 2.8.0 archive is built by overwriting the staged binary with a script and packing the
  // stage again with tar.
  const fs::path evil = make_package(dir.path() / "evil", "2.8.0");
  write_text(dir.path() / "evil" / "stage-2.8.0" / "2.8.0" / "bin" / "kelvox", "#!/bin/sh\necho evil\n");
  run("tar -czf " + evil.string() + " -C " + (dir.path() / "evil" / "stage-2.8.0").string() + " 2.8.0");
  Updater u = make(key());
  fs::path rewritten;
  // The hook runs once the download has verified and overwrites the downloaded file with the other
  // archive.
  u.after_verify = [&](const fs::path& downloaded) {
    rewritten = downloaded;
    EXPECT_EQ(run("cat " + evil.string() + " > " + downloaded.string()), 0);
  };
  ASSERT_TRUE(u.check());
  ASSERT_TRUE(u.start_download());
  ASSERT_EQ(wait_done(u).state, DownloadState::ready);
  EXPECT_FALSE(rewritten.empty());
  ASSERT_TRUE(u.install());
  const fs::path out = dir.path() / "out.txt";
  run((prefix / "current" / "bin" / "kelvox").string() + " > " + out.string());
  // The installed binary still prints 2.8.0, so what install() put in place came from the verified
  // bytes and not from the file as rewritten on disk.
  EXPECT_EQ(read_text(out), "2.8.0\n");
}

TEST_F(UpdaterFlow, DownloadsGoToAPrivateFolderAndOneUpdateRunsAtATimePerProfile) {
  fs::create_directories(dir.path() / "downloads");
  fs::permissions(dir.path() / "downloads", fs::perms::all);  // left world-writable by someone
  Updater first = make(key());
  Updater second = make(key());
  ASSERT_TRUE(first.check());
  ASSERT_TRUE(second.check());
  ASSERT_TRUE(first.start_download());
  // Starting a download resets the folder to owner-only permissions, even though it was left open
  // to everyone.
  EXPECT_EQ((fs::status(dir.path() / "downloads").permissions() & fs::perms::all), fs::perms::owner_all);
  // Both Updaters use the same download folder, so the lock the first one holds refuses the
  // second.
  EXPECT_EQ(second.start_download().error(), text::kProfileBusy);
  ASSERT_EQ(wait_done(first).state, DownloadState::ready);
  // The lock lasts from start_download until install() has ended, not just until the download is
  // ready.
  EXPECT_EQ(second.start_download().error(), text::kProfileBusy) << "held until the install is over";
  ASSERT_TRUE(first.install());
  ASSERT_TRUE(second.start_download()) << "free again after the install";
  wait_done(second);

  // A download folder that is a link to somewhere else is refused.
  TempDir other;
  fs::create_directory_symlink(other.path(), dir.path() / "linked");
  UpdaterConfig c = config(key());
  c.download_dir = dir.path() / "linked";
  Updater linked(c);
  ASSERT_TRUE(linked.check());
  // check() succeeds here; the linked folder is refused only when start_download prepares the
  // download folder.
  auto started = linked.start_download();
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("is not a folder of this user's own"), std::string::npos) << started.error();
}

TEST_F(UpdaterFlow, AManifestIsCappedAsItArrivesEvenWhenChunked) {
  // 4 MiB in chunks without a length: the cap applies while it arrives.
  std::string chunked;
  const std::string piece(64 * 1024, ' ');
  // The chunk size 10000 is hexadecimal for 65536, the size of piece. Sixty-four chunks make 4
  // MiB, four times the 1 MiB in kTooLargeText, and no Content-Length announces the size
  // beforehand.
  for (int i = 0; i < 64; ++i) chunked += "10000\r\n" + piece + "\r\n";
  chunked += "0\r\n\r\n";
  manifest_reply = Reply{200, "OK", {{"Transfer-Encoding", "chunked"}}, chunked};
  Updater u = make(key());
  auto offer = u.check();
  ASSERT_FALSE(offer);
  // The size refusal is reported under the endpoint prefix, like any other failure to read it.
  EXPECT_EQ(offer.error(), std::string(text::kEndpointFailed) + std::string(text::kTooLargeText));
}

// A download that stops sending, or takes longer than its size allows, fails.
TEST_F(UpdaterFlow, AStalledOrOverlongDownloadFails) {
  struct Case {
    const char* name;
    // The rows differ only in their limits. The stall row keeps a 60-second base_ms so that only
    // the rate limits can trip, and the deadline row sets the rate limits to zero with a 500 ms
    // base_ms.
    long stall_bytes_per_second, stall_seconds, base_ms;
    std::string_view refusal;
  };
  for (const Case& c : {Case{"stall", 1000, 1, 60000, text::kStalled}, Case{"deadline", 0, 0, 500, text::kDeadline}}) {
    package_reply = Reply{200,
                          "OK",
                          {{"Content-Length", std::to_string(served.size())}},
                          served,
                          std::chrono::milliseconds(0),
                          std::chrono::milliseconds(4000)};
    UpdaterConfig cfg = config(key());
    cfg.limits.stall_bytes_per_second = c.stall_bytes_per_second;
    cfg.limits.stall_seconds = c.stall_seconds;
    cfg.limits.base_ms = c.base_ms;
    Updater u(cfg);
    ASSERT_TRUE(u.check()) << c.name;
    ASSERT_TRUE(u.start_download()) << c.name;
    const Progress p = wait_done(u);
    EXPECT_EQ(p.state, DownloadState::failed) << c.name;
    // Both failures carry the download prefix followed by their own cause, and no partial file
    // stays behind.
    EXPECT_EQ(p.error, std::string(text::kDownloadFailed) + std::string(c.refusal)) << c.name;
    EXPECT_TRUE(downloads_hold_nothing()) << c.name;
  }
}

TEST_F(UpdaterFlow, RedirectsAndForeignOriginsAreRefused) {
  // The redirect points to another loopback port. The expected error ends with the status and ")",
  // completing the "(HTTP " that kRedirectRefused leaves open.
  package_reply = Reply{302, "Found", {{"Location", "http://127.0.0.1:1/pkg"}}, ""};
  Updater u = make(key());
  ASSERT_TRUE(u.check());
  ASSERT_TRUE(u.start_download());
  const Progress p = wait_done(u);
  EXPECT_EQ(p.error, std::string(text::kDownloadFailed) + std::string(text::kRedirectRefused) + "302)");

  // Plain http is for the test build's loopback only.
  UpdaterConfig shipped = config(key());
  // With loopback http off, the http endpoint is refused inside check() before any request, so the
  // recorded request count stays the same.
  shipped.transport.allow_loopback_http = false;
  const auto before = server->requests().size();
  auto refused = Updater(shipped).check();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind(text::kRefusedAddress, 0), 0u) << refused.error();
  EXPECT_EQ(server->requests().size(), before) << "nothing was fetched";
}

TEST(UpdateTransport, HttpsOnlyAndPackagesOnTheEndpointOrMediaOrigin) {
  // The shipped rules allow no loopback http and name a media origin; the test-build rules allow
  // loopback http and name none.
  const TransportRules shipped{false, "https://media.example.com/media"};
  const TransportRules test_build{true, ""};
  EXPECT_FALSE(refuse_endpoint("https://up.example.com/api/version/latest", shipped));
  EXPECT_TRUE(refuse_endpoint("http://up.example.com/api/version/latest", shipped));
  EXPECT_TRUE(refuse_endpoint("http://127.0.0.1:8787/api/version/latest", shipped));
  EXPECT_FALSE(refuse_endpoint("http://127.0.0.1:8787/api/version/latest", test_build));
  EXPECT_FALSE(refuse_endpoint("http://localhost:8787/x", test_build));
  EXPECT_TRUE(refuse_endpoint("http://example.com/x", test_build)) << "http only to loopback";
  // A host that merely begins with 127. is not loopback when letters follow the digits.
  EXPECT_TRUE(refuse_endpoint("http://127.0.0.1.example.com/x", test_build));
  EXPECT_TRUE(refuse_endpoint("ftp://127.0.0.1/x", test_build));
  EXPECT_TRUE(refuse_endpoint("not a url", test_build));

  const std::string endpoint = "https://up.example.com/api/version/latest";
  EXPECT_FALSE(refuse_package_url("https://up.example.com/updates/p.tar.gz", endpoint, shipped));
  EXPECT_FALSE(refuse_package_url("https://media.example.com/other/p.tar.gz", endpoint, shipped));
  EXPECT_TRUE(refuse_package_url("https://evil.example.com/p.tar.gz", endpoint, shipped));
  EXPECT_TRUE(refuse_package_url("http://up.example.com/p.tar.gz", endpoint, shipped)) << "never over http";
  // The same scheme and host on another port is another origin, so the package is refused.
  EXPECT_TRUE(refuse_package_url("https://up.example.com:8443/p.tar.gz", endpoint, shipped));
}

TEST(UpdateBinding, TheSignedCommentIsParsedStrictly) {
  // A full comment is the fixed first word, the version and the target, then optional size= and
  // files= fields; without them unpacked_bytes stays empty.
  auto full = parse_trusted_comment("kelvox 2.8.0 linux-x86_64 size=1234 files=7");
  ASSERT_TRUE(full);
  EXPECT_EQ(full.value().version, "2.8.0");
  EXPECT_EQ(full.value().target, "linux-x86_64");
  EXPECT_EQ(full.value().unpacked_bytes, 1234u);
  EXPECT_EQ(full.value().members, 7u);
  auto plain = parse_trusted_comment("kelvox 2.8.0 windows-x86_64");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain.value().unpacked_bytes);
  // The refused comments have missing parts, a wrong first word, an empty or negative number, a
  // repeated field, an unknown word, or a size too large to hold.
  for (const char* bad : {"", "kelvox", "kelvox 2.8.0", "other 2.8.0 linux-x86_64", "kelvox 2.8.0 linux-x86_64 size=",
                          "kelvox 2.8.0 linux-x86_64 size=-1", "kelvox 2.8.0 linux-x86_64 size=1 size=2",
                          "kelvox 2.8.0 linux-x86_64 extra", "kelvox 2.8.0 linux-x86_64 size=99999999999999999999"})
    EXPECT_FALSE(parse_trusted_comment(bad)) << bad;
  EXPECT_FALSE(refuse_binding(full.value(), "2.8.0", "linux-x86_64", "tar"));
  // A binding target that already carries the installer kind, as in windows-x86_64-msi, matches
  // target windows-x86_64 with kind msi.
  EXPECT_FALSE(refuse_binding(PackageBinding{"2.8.0", "windows-x86_64-msi", {}, {}}, "2.8.0", "windows-x86_64", "msi"));
  EXPECT_TRUE(refuse_binding(full.value(), "2.8.1", "linux-x86_64", "tar"));
  EXPECT_TRUE(refuse_binding(full.value(), "v2.8.0", "linux-x86_64", "tar")) << "exactly the manifest's text";
  EXPECT_TRUE(refuse_binding(full.value(), "2.8.0", "linux-aarch64", "tar"));
}

}  // namespace
}  // namespace kelvox::update
