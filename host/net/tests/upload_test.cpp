// Single-file and folder uploads against a form-upload server on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <set>

#include "net/net_commands.hpp"
#include "net/upload_token.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_app_dir.hpp"

namespace kelvox::net {
namespace {

namespace fs = std::filesystem;
using testing::FormPart;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::Reply;

// These fixed keys let the token be checked. The secret is also searched for in logs and errors by
// TheSecretKeyNeverReachesALogLineOrAnError.
constexpr const char* kAccess = "AKtest0123456789abcdefghijklmnopqrstuvwx";
constexpr const char* kSecret = "SKjnjlhb-Nn7Ac3Ha9Gn1Mi9Xl8Zz7Fn0Ua2VxUd";

// Maps '-' and '_' to '+' and '/', then gathers 6 bits per character and emits a byte whenever 8
// bits are pending, stopping at '='. For "YWI", Y=24 and W=22 give 1558 with 12 bits, which emits
// 'a' (97). Adding I=8 gives 10 bits, which emits 'b' (98), so the result is "ab".
std::string base64url_decode(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int bits = 0, value = 0;
  for (const char c : text) {
    if (c == '=') break;
    value = (value << 6) | static_cast<int>(kAlphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

// The form-upload service: answers by path, records every form it receives.
class FormService {
 public:
  // Parses every recorded request in arrival order, using each request's own Content-Type
  // boundary.
  std::vector<std::vector<FormPart>> forms() const {
    std::vector<std::vector<FormPart>> out;
    for (const auto& req : server.requests())
      out.push_back(testing::parse_multipart(req.header("Content-Type"), req.body));
    return out;
  }
  std::string url(std::string_view path) const { return server.url(path); }

  // Counts every request answered, failures included. The tests use it to prove that nothing was
  // sent.
  std::atomic<int> calls{0};
  // server is declared after calls, so calls exists before any session can call answer. server is
  // also destroyed first, joining its threads while calls is still alive.
  LoopbackServer server{[this](const RecordedRequest& req) { return answer(req); }};

 private:
  Reply answer(const RecordedRequest& req) {
    // n is the 1-based number of this request over the service's lifetime, which is how
    // /up-second-fails fails only the second request.
    const int n = ++calls;
    const std::string& t = req.target;
    if (t == "/up-401") return {401, "Unauthorized", {}, R"({"error":"bad token"})"};
    if (t == "/up-599") return {599, "Odd", {}, ""};
    if (t == "/up-html") return {200, "OK", {}, "<html>ok</html>"};
    if (t == "/up-nohash") return {200, "OK", {}, R"({"key":"k"})"};
    if (t == "/up-numhash") return {200, "OK", {}, R"({"hash":5,"key":"k"})"};
    if (t == "/up-array") return {200, "OK", {}, R"(["hash"])"};
    if (t == "/up-second-fails" && n == 2) return {500, "Internal Server Error", {}, "disk full"};
    const auto parts = testing::parse_multipart(req.header("Content-Type"), req.body);
    // The stored hash is built from the second form part, the key. Key "k" gives hash "Fhash-k",
    // so the tests can predict each hash.
    const std::string key = parts.size() > 1 ? parts[1].data : "";
    const nlohmann::json stored{{"hash", "Fhash-" + key}, {"key", key}};
    return {200, "OK", {{"Content-Type", "application/json"}}, stored.dump()};
  }
};

class UploadTest : public ::testing::Test {
 protected:
  testing::TempAppDir app;
  FormService service;

  UploadFileArgs file_args(const fs::path& file, std::string path = "/up",
                           std::optional<std::string> prefix = "oravia") {
    // The prefix is given without slashes here but as "/oravia/" for folders. The expected keys in
    // both tests start with "oravia/", so the slashes do not reach the key.
    return {file.string(), kAccess, kSecret, "lorvex", service.url(path), std::move(prefix), std::nullopt};
  }
  UploadFolderArgs folder_args(const fs::path& dir, std::string path = "/up") {
    return {dir.string(), kAccess, kSecret, "lorvex", service.url(path), "/oravia/", std::nullopt};
  }
  std::vector<testing::LogEntry> upload_log() const { return app.entries("upload"); }
  fs::path recording(std::string_view bytes = "RIFF\x24\0\0\0WAVEfmt ") {
    const fs::path file = app.app_dir() / "2025-03-07" / "0905" / "read_word.wav";
    testing::write_file(file, bytes);
    return file;
  }
};

// Recomputes the HMAC-SHA1 signature with the openssl and basenc tools, independently of the code
// under test. If popen fails, the result is empty and the comparison fails.
std::string oracle_sign(const std::string& message) {
  const std::string command =
      "printf '%s' '" + message + "' | openssl dgst -sha1 -hmac '" + kSecret + "' -binary | basenc --base64url -w0";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

TEST_F(UploadTest, SingleFileSendsTokenKeyAndFileInThatOrder) {
  // The explicit length of 20 keeps the embedded zero bytes. That size shows up as "size" in the
  // answer and as "(20B)" in the log.
  const std::string bytes("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0", 20);
  const fs::path file = recording(bytes);
  const auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The host ends in "/up//", yet both the recorded target and uploadHost are "/up", so trailing
  // slashes are dropped.
  const Answer answer = upload_single_file_to_qiniu(file_args(file, "/up//"));
  ASSERT_TRUE(answer.ok()) << answer.error();

  // The key is the prefix followed by the file's path relative to app_dir.
  const std::string key = "oravia/2025-03-07/0905/read_word.wav";
  const nlohmann::ordered_json expected = {{"localPath", file.string()},
                                           {"remoteKey", key},
                                           {"size", 20},
                                           {"hash", "Fhash-" + key},
                                           {"uploadHost", service.url("/up")}};
  // ordered_json keeps insertion order, so comparing the dumps checks member order as well as
  // values.
  EXPECT_EQ(answer.value().dump(), expected.dump()) << "members and their order";

  const auto forms = service.forms();
  ASSERT_EQ(forms.size(), 1u);
  const auto& parts = forms[0];
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].name, "token");
  EXPECT_EQ(parts[1].name, "key");
  EXPECT_EQ(parts[2].name, "file");
  EXPECT_EQ(parts[1].data, key);
  EXPECT_EQ(parts[2].data, bytes);
  EXPECT_TRUE(parts[2].has_file_name);
  EXPECT_EQ(parts[2].file_name, "read_word.wav");
  EXPECT_EQ(parts[2].content_type, "") << "no content type of its own";
  EXPECT_FALSE(parts[0].has_file_name);
  EXPECT_EQ(service.server.requests()[0].target, "/up") << "posted to the endpoint itself";

  // The token as the service checks it, the sign recomputed by openssl.
  const std::string& token = parts[0].data;
  // The token is access key, sign and encoded policy, split at its first two colons.
  const size_t first = token.find(':'), second = token.find(':', first + 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(token.substr(0, first), kAccess);
  const std::string sign = token.substr(first + 1, second - first - 1);
  const std::string encoded_policy = token.substr(second + 1);
  EXPECT_EQ(sign, oracle_sign(encoded_policy));
  const auto policy = nlohmann::ordered_json::parse(base64url_decode(encoded_policy));
  EXPECT_EQ(policy["scope"], "lorvex");
  // The deadline is one hour after the call, with 2 s of slack: with before = 1000 it must be 4600
  // to 4602.
  EXPECT_GE(policy["deadline"].get<std::int64_t>(), before + 3600);
  EXPECT_LE(policy["deadline"].get<std::int64_t>(), before + 3602);
  // The exact text checks that deadline comes before scope and that there are no spaces.
  EXPECT_EQ(base64url_decode(encoded_policy),
            R"({"deadline":)" + std::to_string(policy["deadline"].get<std::int64_t>()) + R"(,"scope":"lorvex"})");

  const auto log = upload_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].level, "INFO");
  EXPECT_EQ(log[0].message, "→ 上传文件 " + file.string() + " (20B) key=" + key + " host=" + service.url("/up"));
  EXPECT_EQ(log[1].level, "INFO");
  // The duration is matched with \d+ms, because its value varies from run to run.
  EXPECT_TRUE(std::regex_match(log[1].message, std::regex("← 上传成功 .* -> key=" + key + R"( 20B \d+ms)")))
      << log[1].message;
  EXPECT_TRUE(log[1].message.starts_with("← 上传成功 " + file.string() + " -> "));
}

TEST_F(UploadTest, HashIsNullUnlessTheAnswerHasItAsText) {
  const fs::path file = recording();
  // In turn, the hash is missing, a number and inside an array, and each answer still succeeds
  // with a null hash.
  for (const char* path : {"/up-nohash", "/up-numhash", "/up-array"}) {
    const Answer answer = upload_single_file_to_qiniu(file_args(file, path));
    ASSERT_TRUE(answer.ok()) << path << ": " << answer.error();
    EXPECT_TRUE(answer.value()["hash"].is_null()) << path;
  }
}

TEST_F(UploadTest, RefusalIsReportedWithStatusLineAndBody) {
  const fs::path file = recording();
  const Answer answer = upload_single_file_to_qiniu(file_args(file, "/up-401"));
  ASSERT_FALSE(answer.ok());
  // Refusals are reported as status, reason, " - ", then the body.
  EXPECT_EQ(answer.error(), "上传到七牛云失败 " + file.string() + R"(: 401 Unauthorized - {"error":"bad token"})");
  const auto log = upload_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].level, "ERROR");
  EXPECT_EQ(log[1].message, "✗ 上传失败 " + file.string() + R"( status=401 Unauthorized body={"error":"bad token"})");

  const Answer odd = upload_single_file_to_qiniu(file_args(file, "/up-599"));
  ASSERT_FALSE(odd.ok());
  // The server sent "Odd", yet the expected reason is "<unknown status code>", so the text comes
  // from the status number and not from the server's status line.
  EXPECT_EQ(odd.error(), "上传到七牛云失败 " + file.string() + ": 599 <unknown status code> - ");
}

TEST_F(UploadTest, AnswerThatIsNotJsonIsAParseFailureWithoutALogLine) {
  const fs::path file = recording();
  const Answer answer = upload_single_file_to_qiniu(file_args(file, "/up-html"));
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().starts_with("解析七牛云响应失败 " + file.string() + ": ")) << answer.error();
  const auto log = upload_log();
  // A parse failure adds no log line after the request line.
  ASSERT_EQ(log.size(), 1u) << "only the request line";
}

TEST_F(UploadTest, BadPathsAreRefusedBeforeAnythingIsSent) {
  const fs::path missing = app.root() / "nope.wav";
  const fs::path dir = app.root();
  const fs::path file = recording();
  struct Case {
    std::string error;
    Answer answer;
  };
  // All four calls run while the vector is built, before any check. Each fails on its path, so no
  // request and no log line follow.
  const std::vector<Case> cases{
      {"文件不存在: " + missing.string(), upload_single_file_to_qiniu(file_args(missing))},
      {"给定路径不是文件: " + dir.string(), upload_single_file_to_qiniu(file_args(dir))},
      {"目录不存在: " + missing.string(), upload_recording_folder_to_qiniu(folder_args(missing))},
      {"给定路径不是目录: " + file.string(), upload_recording_folder_to_qiniu(folder_args(file))},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.answer.ok()) << c.error;
    EXPECT_EQ(c.answer.error(), c.error);
  }
  EXPECT_EQ(service.calls, 0);
  EXPECT_TRUE(upload_log().empty());
}

TEST_F(UploadTest, UnreadableFileIsAReadFailure) {
  // Root reads any file it may open; the kernel's view of process memory
  // is a regular file whose first page cannot be read by anyone.
  const bool root = ::geteuid() == 0;
  const fs::path file = root ? fs::path("/proc/self/mem") : recording();
  // With no permissions, a non-root open fails with "Permission denied".
  if (!root) fs::permissions(file, fs::perms::none);
  const Answer answer = upload_single_file_to_qiniu(file_args(file));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(),
            "读取文件失败 " + file.string() + ": " + (root ? "Input/output error" : "Permission denied"));
  EXPECT_EQ(service.calls, 0);
  EXPECT_TRUE(upload_log().empty());
}

TEST_F(UploadTest, SendFailuresAreLoggedAndAnswered) {
  const fs::path file = recording();
  std::string closed;
  {
    // gone is destroyed at the end of this block, so its port no longer accepts connections.
    LoopbackServer gone([](const RecordedRequest&) { return Reply{}; });
    closed = gone.url("/up");
  }
  const fs::path target = app.root() / "written-by-upload";
  for (const std::string& host : {closed, "file://" + target.string(), std::string("")}) {
    UploadFileArgs args = file_args(file);
    args.uploadHost = host;
    const Answer answer = upload_single_file_to_qiniu(args);
    ASSERT_FALSE(answer.ok()) << host;
    EXPECT_TRUE(answer.error().starts_with("上传到七牛云失败 " + file.string() + ": ")) << answer.error();
  }
  EXPECT_FALSE(fs::exists(target)) << "only http and https are spoken";
  const auto log = upload_log();
  // Each of the three calls writes a request line and an error line, giving 6 lines.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[1].level, "ERROR");
  EXPECT_TRUE(std::regex_match(log[1].message, std::regex(R"(✗ 上传失败 .*read_word\.wav \d+ms err=.+)")))
      << log[1].message;
}

TEST_F(UploadTest, TheSecretKeyNeverReachesALogLineOrAnError) {
  const fs::path file = recording();
  std::vector<std::string> errors;
  // /up succeeds and /up-401 and /up-html fail, adding two errors. The unreachable host and the
  // folder refusal add one each, making four.
  for (const char* path : {"/up", "/up-401", "/up-html"}) {
    const Answer answer = upload_single_file_to_qiniu(file_args(file, path));
    if (!answer.ok()) errors.push_back(answer.error());
  }
  UploadFileArgs unreachable = file_args(file);
  unreachable.uploadHost = "http://127.0.0.1:1/up";
  errors.push_back(upload_single_file_to_qiniu(unreachable).error());
  // app_dir holds the file written by recording(), so the folder upload succeeds.
  ASSERT_TRUE(upload_recording_folder_to_qiniu(folder_args(app.app_dir())).ok());
  errors.push_back(upload_recording_folder_to_qiniu(folder_args(app.app_dir(), "/up-401")).error());

  ASSERT_EQ(errors.size(), 4u);
  for (const auto& e : errors) EXPECT_EQ(e.find(kSecret), std::string::npos) << e;
  const std::string log = app.log_text();
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(log.find(kSecret), std::string::npos);
  // Also searches for the leading "SKsecret" text, to catch partial copies of the secret.
  EXPECT_EQ(log.find("SKsecret"), std::string::npos);
}

TEST_F(UploadTest, FolderWithTwoSubFoldersUploadsEveryFileWithOneToken) {
  const fs::path root = app.root() / "exam" / "session1";
  testing::write_file(root / "a.wav", "a");
  testing::write_file(root / "part1" / "b.wav", "bb");
  testing::write_file(root / "part1" / "say \"hi\".txt", "hi");
  testing::write_file(root / "part2" / "c.txt", "ccc");
  // There are five regular files in the tree. The linked file below adds a sixth, while the linked
  // directory is not entered, so its contents don't count twice.
  testing::write_file(root / "part2" / "deeper" / "d.wav", "dddd");
  testing::write_file(app.root() / "outside" / "e.wav", "eeeee");
  fs::create_directory_symlink(app.root() / "outside", root / "linked-dir");       // not entered
  fs::create_symlink(app.root() / "outside" / "e.wav", root / "linked-file.wav");  // counts

  const Answer answer = upload_recording_folder_to_qiniu(folder_args(root, "/up/"));
  ASSERT_TRUE(answer.ok()) << answer.error();
  const auto& record = answer.value();
  std::vector<std::string> members;
  for (const auto& item : record.items()) members.push_back(item.key());
  // The members are listed in the order the answer gives them.
  EXPECT_EQ(members, (std::vector<std::string>{"directoryPath", "uploadHost", "uploadedCount", "uploadedFiles"}));
  EXPECT_EQ(record["directoryPath"], root.string());
  EXPECT_EQ(record["uploadHost"], service.url("/up"));
  EXPECT_EQ(record["uploadedCount"], 6);

  std::map<std::string, std::uint64_t> uploaded;
  for (const auto& entry : record["uploadedFiles"]) {
    std::vector<std::string> keys;
    for (const auto& item : entry.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"localPath", "remoteKey", "size", "hash"}));
    EXPECT_EQ(entry["hash"], "Fhash-" + entry["remoteKey"].get<std::string>());
    uploaded[entry["remoteKey"]] = entry["size"];
  }
  const std::map<std::string, std::uint64_t> expected{{"oravia/session1/a.wav", 1},
                                                      {"oravia/session1/part1/b.wav", 2},
                                                      {"oravia/session1/part1/say \"hi\".txt", 2},
                                                      {"oravia/session1/part2/c.txt", 3},
                                                      {"oravia/session1/part2/deeper/d.wav", 4},
                                                      {"oravia/session1/linked-file.wav", 5}};
  EXPECT_EQ(uploaded, expected);

  const auto forms = service.forms();
  ASSERT_EQ(forms.size(), 6u);
  std::set<std::string> tokens;
  for (size_t i = 0; i < forms.size(); ++i) {
    ASSERT_EQ(forms[i].size(), 3u);
    tokens.insert(forms[i][0].data);
    // Even .txt and .wav files are sent without a Content-Type of their own.
    EXPECT_EQ(forms[i][2].content_type, "") << forms[i][2].file_name << ": no content type, whatever the name";
    if (forms[i][1].data.ends_with(".txt") && forms[i][1].data.find("say") != std::string::npos) {
      // The quotes in the name arrive as %22, so they cannot end the quoted filename parameter
      // early.
      EXPECT_EQ(forms[i][2].file_name, "say %22hi%22.txt") << "quotes cannot end the parameter early";
    }
    // Form i carries the key of answer entry i, so the files are sent in the order they are
    // reported.
    EXPECT_EQ(forms[i][1].data, record["uploadedFiles"][i]["remoteKey"]) << "sent in the answered order";
  }
  EXPECT_EQ(tokens.size(), 1u) << "one token serves the whole call";

  const auto log = upload_log();
  // A folder upload logs one start line and one end line, with no lines per file.
  ASSERT_EQ(log.size(), 2u) << "no per-file lines";
  EXPECT_EQ(log[0].message, "→ 上传目录 " + root.string() + " (6 个文件) host=" + service.url("/up"));
  EXPECT_TRUE(std::regex_match(log[1].message, std::regex(R"(← 目录上传完成 6 个文件 \d+ms)"))) << log[1].message;
}

TEST_F(UploadTest, TreeOfOnlyDirectoriesHasNothingToUpload) {
  const fs::path root = app.root() / "empty";
  fs::create_directories(root / "a" / "b");
  fs::create_directories(root / "c");
  const Answer answer = upload_recording_folder_to_qiniu(folder_args(root));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "目录中没有可上传的文件: " + root.string());
  EXPECT_EQ(service.calls, 0);
  EXPECT_TRUE(upload_log().empty());
}

// The second request gets a 500, so the call stops there: the third file is never sent.
TEST_F(UploadTest, FolderStopsAtTheFirstFailingFile) {
  const fs::path root = app.root() / "three";
  for (const char* name : {"1.wav", "2.wav", "3.wav"}) testing::write_file(root / name, name);
  const Answer answer = upload_recording_folder_to_qiniu(folder_args(root, "/up-second-fails"));
  ASSERT_FALSE(answer.ok());
  ASSERT_EQ(service.calls, 2);
  const auto forms = service.forms();
  const std::string failed_key = forms[1][1].data;
  // The directory order is not fixed, so the failing file is found from the second form's key. Key
  // "oravia/three/2.wav" gives "2.wav".
  const std::string failed_path = (root / failed_key.substr(failed_key.rfind('/') + 1)).string();
  EXPECT_EQ(answer.error(), "上传到七牛云失败 " + failed_path + ": 500 Internal Server Error - disk full");
  const auto log = upload_log();
  // A failed folder upload leaves only its start line in the log.
  ASSERT_EQ(log.size(), 1u) << "the folder's request line only";
  EXPECT_EQ(log[0].message, "→ 上传目录 " + root.string() + " (3 个文件) host=" + service.url("/up-second-fails"));
}

}  // namespace
}  // namespace kelvox::net
