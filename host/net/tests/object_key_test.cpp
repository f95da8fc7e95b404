// Object keys, form file names and the upload address for the edge cases.
#include <gtest/gtest.h>

#include <kelvox/deploy_config.hpp>

#include "net/object_key.hpp"
#include "net/upload_endpoint.hpp"

namespace kelvox::net::upload {
namespace {

// Keys are built relative to this directory: a file inside it keeps its folders below it, while a
// file outside it keeps only its name.
const std::filesystem::path kApp = "/data/oravia";

TEST(ObjectKey, SingleFileKeepsTheFoldersBelowTheAppDataDirectory) {
  struct Case {
    std::string file;
    std::optional<std::string> prefix;
    std::string key;
  };
  // The prefix loses its leading and trailing slashes, and an absent, empty or "/" prefix adds
  // nothing. A file counts as inside the directory only when whole path components match, so
  // "oravia2" and "oravi" do not. Doubled slashes and "." are normalised and backslashes become
  // separators. A relative file never counts as inside the absolute directory. A file name with
  // invalid bytes falls back to "recording.wav", but a folder with invalid bytes is kept with a
  // replacement sequence in its place.
  const std::vector<Case> cases{
      {"/data/oravia/2025-03-07/0905/a.wav", "oravia", "oravia/2025-03-07/0905/a.wav"},
      {"/data/oravia/2025-03-07/0905/a.wav", "/oravia/", "oravia/2025-03-07/0905/a.wav"},
      {"/data/oravia/2025-03-07/0905/a.wav", "//oravia//", "oravia/2025-03-07/0905/a.wav"},
      {"/data/oravia/2025-03-07/0905/a.wav", std::nullopt, "2025-03-07/0905/a.wav"},
      {"/data/oravia/2025-03-07/0905/a.wav", "", "2025-03-07/0905/a.wav"},
      {"/data/oravia/2025-03-07/0905/a.wav", "/", "2025-03-07/0905/a.wav"},
      {"/data/oravia/2025-03-07/0905/a.wav", "a/b", "a/b/2025-03-07/0905/a.wav"},
      {"/data/oravia/a.wav", "oravia", "oravia/a.wav"},    // directly in the directory
      {"/tmp/elsewhere/a.wav", "oravia", "oravia/a.wav"},  // outside: no folders
      {"/tmp/elsewhere/a.wav", std::nullopt, "a.wav"},
      {"/data/oravia2/x/a.wav", "oravia", "oravia/a.wav"},  // a sibling sharing the text prefix
      {"/data/oravi/a.wav", "oravia", "oravia/a.wav"},
      {"/data//oravia/./2025/a.wav", "oravia", "oravia/2025/a.wav"},
      {"/data/oravia/a\\b/c.wav", "oravia", "oravia/a/b/c.wav"},
      {"/data/oravia/2025/\xff.wav", "oravia", "oravia/2025/recording.wav"},
      {"/data/oravia/\xfe/a.wav", "oravia", "oravia/\xEF\xBF\xBD/a.wav"},
      {"a.wav", "oravia", "oravia/a.wav"},
      {"data/oravia/x/a.wav", "oravia", "oravia/a.wav"},  // relative path, absolute directory
  };
  for (const Case& c : cases) {
    // The message prints "<absent>" for a missing prefix, so a failure with nullopt can be told
    // apart from one with an empty string.
    EXPECT_EQ(single_file_key(c.file, kApp, c.prefix), c.key) << c.file << " prefix=" << c.prefix.value_or("<absent>");
  }
}

TEST(ObjectKey, FolderFilesKeepTheDirectoryNameAndTheirRelativePath) {
  struct Case {
    std::string directory, file;
    std::optional<std::string> prefix;
    std::string key;
  };
  // A folder key is the prefix, then the directory's last name, then the file's path relative to
  // the directory. A trailing slash on the directory is ignored. When the directory has no usable
  // name ("/", "." or invalid bytes), "recordings" takes its place.
  const std::vector<Case> cases{
      {"/tmp/up/session1", "/tmp/up/session1/a.wav", "oravia", "oravia/session1/a.wav"},
      {"/tmp/up/session1", "/tmp/up/session1/x/y/b.wav", "/oravia/", "oravia/session1/x/y/b.wav"},
      {"/tmp/up/session1", "/tmp/up/session1/a.wav", std::nullopt, "session1/a.wav"},
      {"/tmp/up/session1", "/tmp/up/session1/a.wav", "", "session1/a.wav"},
      {"/tmp/up/session1/", "/tmp/up/session1/a.wav", "oravia", "oravia/session1/a.wav"},
      {"/tmp/up/session1", "/tmp/up/session1/a\\b.wav", "p", "p/session1/a/b.wav"},
      {"/", "/a.wav", "p", "p/recordings/a.wav"},
      {".", "./x/a.wav", std::nullopt, "recordings/x/a.wav"},
      {"/tmp/\xff", "/tmp/\xff/a.wav", "p", "p/recordings/a.wav"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(folder_file_key(c.directory, c.file, c.prefix), c.key) << c.directory << " " << c.file;
  }
}

// The last path component is used when it is a usable name. An empty path, the root, a path ending
// in ".." or a name with invalid bytes gives "recording.wav" instead.
TEST(ObjectKey, FormFileNameFallsBackToRecordingWav) {
  EXPECT_EQ(form_file_name("/a/b/take 1.wav"), "take 1.wav");
  EXPECT_EQ(form_file_name("b.wav"), "b.wav");
  EXPECT_EQ(form_file_name(""), "recording.wav");
  EXPECT_EQ(form_file_name("/"), "recording.wav");
  EXPECT_EQ(form_file_name("/a/.."), "recording.wav");
  EXPECT_EQ(form_file_name("/a/\xff\xfe"), "recording.wav");
}

TEST(UploadEndpoint, TrailingSlashesGoAndAbsenceMeansTheDeployedDefault) {
  EXPECT_EQ(upload_endpoint("http://127.0.0.1:9/up/"), "http://127.0.0.1:9/up");
  EXPECT_EQ(upload_endpoint("http://127.0.0.1:9/up//"), "http://127.0.0.1:9/up");
  EXPECT_EQ(upload_endpoint("http://127.0.0.1:9"), "http://127.0.0.1:9");
  EXPECT_EQ(upload_endpoint(""), "") << "an empty host is used as given";
  // The expected default is built from deploy::uploadHost with the same trailing-slash trimming,
  // so the check holds for whatever host is configured. The following check then requires that
  // default to be non-empty.
  std::string deployed(deploy::uploadHost);
  while (!deployed.empty() && deployed.back() == '/') deployed.pop_back();
  EXPECT_EQ(upload_endpoint(std::nullopt), deployed);
  EXPECT_FALSE(deployed.empty());
}

}  // namespace
}  // namespace kelvox::net::upload
