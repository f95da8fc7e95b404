// What the page's uploads may reach: files of the application's data folder
// only, the deployed upload host only; a token signed elsewhere; stalled and
// closing transfers end instead of hanging.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "net/file_read.hpp"
#include "net/net_commands.hpp"
#include "net/transfer_stop.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_app_dir.hpp"

namespace kelvox::net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::Reply;

// store is the one host the page context allows, because page() lists only its origin. elsewhere
// listens on a different port, so its origin differs.
class UploadReachTest : public ::testing::Test {
 protected:
  testing::TempAppDir app;
  LoopbackServer store{[](const RecordedRequest& req) -> Reply {
    // The Reply fields are positional: status, reason, headers, body, head_delay. /stall holds its
    // head for 60 s, but server destruction cuts that short.
    if (req.target == "/stall") return {200, "OK", {}, "", 60s};
    return {200, "OK", {{"Content-Type", "application/json"}}, R"({"hash":"h"})"};
  }};
  LoopbackServer elsewhere{[](const RecordedRequest&) { return Reply{200, "OK", {}, R"({"hash":"x"})"}; }};

  std::string origin() const {
    std::string url = store.url("/");
    url.pop_back();
    return url;
  }
  CallContext page() const {
    CallContext c;
    c.reach = Reach::page({origin()});
    return c;
  }
  UploadFileArgs file_args(const fs::path& file, const std::string& host) const {
    // The fields are the file, the access key, the secret key, the "lorvex" scope, the upload
    // host, the "oravia" prefix and no upload token.
    return {file.string(), "AK", "SK", "lorvex", host, "oravia", std::nullopt};
  }
  fs::path recording() const {
    // The file sits in a dated recording folder under app_dir, the one place page uploads are
    // accepted from.
    const fs::path file = app.app_dir() / "20250307" / "09-05" / "a.wav";
    testing::write_file(file, "RIFF");
    return file;
  }
};

TEST_F(UploadReachTest, ThePageUploadsOnlyFilesOfTheDataFolder) {
  const fs::path inside = recording();
  // The inside upload must succeed first, so the refusals below cannot come from a broken server.
  ASSERT_TRUE(upload_single_file_to_qiniu(file_args(inside, store.url("/up")), page()).ok());

  const fs::path outside = app.root() / "secret.txt";
  testing::write_file(outside, "private");
  fs::create_symlink(outside, app.app_dir() / "link.wav");
  // Three ways out of the data folder are tried: a plain path outside it, a link inside it
  // pointing out, and a ".." path that leaves it textually.
  for (const fs::path& bad : {outside, app.app_dir() / "link.wav", app.app_dir() / ".." / "secret.txt"}) {
    const Answer answer = upload_single_file_to_qiniu(file_args(bad, store.url("/up")), page());
    ASSERT_FALSE(answer.ok()) << bad;
    EXPECT_EQ(answer.error(),
              "上传到七牛云失败 " + bad.string() + ": not a file of the application's data folder: " + bad.string());
  }
  // Exactly one request arrived, the inside upload; each refused call sent nothing.
  EXPECT_EQ(store.requests().size(), 1u) << "nothing else was sent";
  // The command-line tool is not limited.
  EXPECT_TRUE(upload_single_file_to_qiniu(file_args(outside, store.url("/up"))).ok());
}

// The data folder also holds the webview's storage (the session token) and
// downloaded updates: the page may send only its dated recording folders.
TEST_F(UploadReachTest, ThePageUploadsOnlyFromTheDatedRecordingFolders) {
  // These files are inside the data folder but outside any dated recording folder. "2025030" has
  // one digit fewer than the dated folder that recording() writes.
  const fs::path session = app.app_dir() / "webview" / "data" / "localstorage" / "kelvox.localstorage";
  const fs::path update = app.app_dir() / "updates" / "package-2.8.0.tar.gz";
  const fs::path undated = app.app_dir() / "2025030" / "a.wav";
  const fs::path log = app.app_dir() / "logs" / "app-2025-03-07.log";
  for (const fs::path& file : {session, update, undated, log}) {
    testing::write_file(file, "private");
    const Answer answer = upload_single_file_to_qiniu(file_args(file, store.url("/up")), page());
    ASSERT_FALSE(answer.ok()) << file;
    EXPECT_EQ(answer.error(), "上传到七牛云失败 " + file.string() +
                                  ": not a file of the application's recording folders: " + file.string());
  }
  // A link in a recording folder to the session is judged by what it points at.
  fs::create_directories(app.app_dir() / "20250307" / "09-05");
  // The link's own name looks like a recording, but it points at the session file.
  fs::create_symlink(session, app.app_dir() / "20250307" / "09-05" / "b.wav");
  EXPECT_FALSE(
      upload_single_file_to_qiniu(file_args(app.app_dir() / "20250307" / "09-05" / "b.wav", store.url("/up")), page())
          .ok());
  // Both folders hold the non-recording files written above, so uploading either whole folder is
  // refused.
  for (const fs::path& folder : {app.app_dir(), app.app_dir() / "webview"}) {
    const UploadFolderArgs args{folder.string(), "AK", "SK", "lorvex", store.url("/up"), "oravia", std::nullopt};
    const Answer answer = upload_recording_folder_to_qiniu(args, page());
    ASSERT_FALSE(answer.ok()) << folder;
    EXPECT_NE(answer.error().find("not a file of the application's recording folders"), std::string::npos)
        << answer.error();
  }
  EXPECT_TRUE(store.requests().empty());
  // A real recording still uploads after all the refusals.
  ASSERT_TRUE(upload_single_file_to_qiniu(file_args(recording(), store.url("/up")), page()).ok());
}

// What was checked is what is read: a file replaced, or turned into a link,
// between the check and the read is refused.
TEST(CheckedFileRead, ReadsOnlyTheFileThatWasChecked) {
  testing::TempAppDir app;
  const fs::path file = app.app_dir() / "20250307" / "09-05" / "a.wav";
  const fs::path other = app.app_dir() / "20250307" / "09-05" / "other.wav";
  testing::write_file(file, "RIFF-checked");
  // The file is identified first and then read through that identification, and the content
  // matches.
  auto checked = identify_regular_file(file);
  ASSERT_TRUE(checked) << checked.error();
  auto same = read_checked_file(checked.value());
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same.value(), "RIFF-checked");

  testing::write_file(other, "swapped in");
  // Renaming puts a different file under the checked name, so reading through the old
  // identification must fail.
  fs::rename(other, file);  // another file under the checked name
  EXPECT_FALSE(read_checked_file(checked.value()));

  checked = identify_regular_file(file);
  ASSERT_TRUE(checked);
  fs::remove(file);
  testing::write_file(app.root() / "secret.txt", "private");
  // After identifying again, the file is replaced by a link to a file outside the data folder.
  fs::create_symlink(app.root() / "secret.txt", file);  // a link under the checked name
  const auto linked = read_checked_file(checked.value());
  ASSERT_FALSE(linked);
  EXPECT_FALSE(identify_regular_file(file)) << "a link is never identified as a regular file";
  EXPECT_FALSE(identify_regular_file(app.app_dir() / "20250307")) << "nor is a folder";
}

TEST_F(UploadReachTest, ThePageUploadsOnlyToTheDeployedHost) {
  const fs::path file = recording();
  // The host is elsewhere's URL, whose origin is not the page's allowed origin.
  const Answer answer = upload_single_file_to_qiniu(file_args(file, elsewhere.url("/up")), page());
  ASSERT_FALSE(answer.ok());
  std::string other = elsewhere.url("/");
  other.pop_back();
  EXPECT_EQ(answer.error(), "上传到七牛云失败 " + file.string() +
                                ": the upload host is not one of the application's servers: " + other);
  EXPECT_TRUE(elsewhere.requests().empty());
}

// The folder holds one good file and one link leading out. The whole call is refused and nothing
// is sent, so every file is checked before the first send.
TEST_F(UploadReachTest, AFolderWithALinkOutsideSendsNothing) {
  const fs::path folder = app.app_dir() / "20250307";
  testing::write_file(folder / "09-05" / "a.wav", "RIFF");
  testing::write_file(app.root() / "outside.txt", "private");
  fs::create_symlink(app.root() / "outside.txt", folder / "09-05" / "b.wav");
  const UploadFolderArgs args{folder.string(), "AK", "SK", "lorvex", store.url("/up"), "oravia", std::nullopt};
  const Answer answer = upload_recording_folder_to_qiniu(args, page());
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(
      answer.error().ends_with("not a file of the application's data folder: " + (folder / "09-05" / "b.wav").string()))
      << answer.error();
  EXPECT_TRUE(store.requests().empty());

  // The LOCALAPPDATA root itself, which is above the data folder, is refused as well.
  const UploadFolderArgs out{app.root().string(), "AK", "SK", "lorvex", store.url("/up"), "oravia", std::nullopt};
  EXPECT_FALSE(upload_recording_folder_to_qiniu(out, page()).ok());
  EXPECT_TRUE(store.requests().empty());
}

TEST_F(UploadReachTest, AGivenTokenIsSentAndTheKeysAreNotNeeded) {
  const fs::path file = recording();
  UploadFileArgs args = file_args(file, store.url("/up"));
  args.accessKey.clear();
  args.secretKey.clear();
  // The keys are cleared, so the call must use the given token instead of signing one.
  args.uploadToken = "signed-by-the-backend:abc";
  ASSERT_TRUE(upload_single_file_to_qiniu(args, page()).ok());
  const UploadFolderArgs folder{
      (app.app_dir() / "20250307").string(), "", "", "lorvex", store.url("/up"), "oravia", std::string("folder-token")};
  ASSERT_TRUE(upload_recording_folder_to_qiniu(folder, page()).ok());
  const auto requests = store.requests();
  // Two requests are expected: the single file, and the folder, which holds only the file that
  // recording() wrote.
  ASSERT_EQ(requests.size(), 2u);
  const auto first = testing::parse_multipart(requests[0].header("Content-Type"), requests[0].body);
  const auto second = testing::parse_multipart(requests[1].header("Content-Type"), requests[1].body);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(first[0].name, "token");
  EXPECT_EQ(first[0].data, "signed-by-the-backend:abc");
  EXPECT_EQ(second[0].data, "folder-token");
}

TEST_F(UploadReachTest, AStalledUploadEndsAfterTheStallTime) {
  const fs::path file = recording();
  CallContext context = page();
  // The server holds its head for 60 s, so ending under 10 s shows the 1 s stall time ended the
  // transfer.
  context.upload_stall_time = 1s;
  const auto start = std::chrono::steady_clock::now();
  const Answer answer = upload_single_file_to_qiniu(file_args(file, store.url("/stall")), context);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().starts_with("上传到七牛云失败 " + file.string() + ": ")) << answer.error();
}

TEST_F(UploadReachTest, StoppingAbortsAnUploadInFlight) {
  const fs::path file = recording();
  TransferStop stop;
  CallContext context = page();
  context.stop = &stop;
  std::thread closer([&] {
    // The stop comes after 300 ms, and the upload must end within 1000 ms of its start.
    std::this_thread::sleep_for(300ms);
    stop.stop();
  });
  const auto start = std::chrono::steady_clock::now();
  const Answer answer = upload_single_file_to_qiniu(file_args(file, store.url("/stall")), context);
  closer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms) << "ends when stopped, not at the next progress check";
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "上传到七牛云失败 " + file.string() + ": aborted: the application is closing");
  const auto log = app.entries("upload");
  // Two upload log lines are expected: the request line and the failure line.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[1].message.ends_with("err=aborted: the application is closing")) << log[1].message;
}

}  // namespace
}  // namespace kelvox::net
