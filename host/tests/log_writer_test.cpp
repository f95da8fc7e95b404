/*
 * Tests the log writer and the path helpers it relies on. It covers the line format and message
 * limit, appending to a per-day file, silent loss when the folder cannot be made, and deleting old
 * .log files. It also covers pruning on a process's first write, whole lines under concurrent
 * writers, choosing the data folder from environment variables, and lossy UTF-8 repair. File tests
 * run inside a TempHome and backdate files with last_write_time to place them on either side of a
 * retention limit.
 */
#include "log/log_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "core/app_paths.hpp"
#include "file_text.hpp"
#include "temp_home.hpp"

namespace kelvox::log {
namespace {
namespace fs = std::filesystem;

using kelvox::testing::slurp;

// Returns the message of one formatted line. The first "] [" ends the level, the next "] " after
// it ends the module, and the final line feed is dropped.
std::string message_of(const std::string& line) {
  // "YYYY-MM-DD HH:MM:SS.mmm [LEVEL] [module] message\n"
  const size_t second = line.find("] [");
  const size_t start = line.find("] ", second + 3) + 2;
  return line.substr(start, line.size() - start - 1);
}

// Levels are upper-cased whatever their input case, and modules are kept as given. A line feed
// inside the message is written as is, with one more added at the end.
TEST(HostLogWriter, LineFormat) {
  const std::string line = format_line("warn", "ui", "hello\nworld");
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[WARN\] \[ui\] hello\nworld\n)")))
      << line;
  EXPECT_NE(format_line("trace", "Mod", "x").find(" [TRACE] [Mod] x\n"), std::string::npos);
}

// The limit is 8000 characters, not bytes. 8000 ASCII letters pass unchanged, and one more is cut
// to 8000 followed by "…(truncated)". 8000 three-byte characters, 24000 bytes in all, also pass
// whole.
TEST(HostLogWriter, MessageLimitCountsCharacters) {
  const std::string ascii8000(8000, 'a');
  EXPECT_EQ(message_of(format_line("INFO", "ui", ascii8000)), ascii8000);
  EXPECT_EQ(message_of(format_line("INFO", "ui", ascii8000 + "b")), ascii8000 + "…(truncated)");
  std::string chinese;
  for (int i = 0; i < 8000; ++i) chinese += "中";
  EXPECT_EQ(message_of(format_line("INFO", "ui", chinese)), chinese);  // 24000 bytes, not cut
  EXPECT_EQ(message_of(format_line("INFO", "ui", chinese + "文")), chinese + "…(truncated)");
}

// The day file, named app-YYYY-MM-DD.log, sits directly in the log folder. Missing folders are
// created by the first write, and entries appear in call order.
TEST(HostLogWriter, AppendsToTodaysFileAndCreatesTheFolders) {
  testing::TempHome home;
  write("info", "ui", "one");
  write("ERROR", "http", "two");
  const fs::path file = today_file();
  EXPECT_EQ(file.parent_path(), home.logs());
  EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex(R"(app-\d{4}-\d{2}-\d{2}\.log)")));
  const std::string text = slurp(file);
  EXPECT_NE(text.find("[INFO] [ui] one\n"), std::string::npos);
  EXPECT_NE(text.find("[ERROR] [http] two\n"), std::string::npos);
  EXPECT_LT(text.find("one"), text.find("two"));
}

// Root bypasses permission bits, so the test is skipped there. With the home made read-only, the
// folders cannot be created, and write returns without throwing or creating the log folder.
TEST(HostLogWriter, UnwritableFolderLosesTheEntrySilently) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores permissions";
  testing::TempHome home;
  fs::permissions(home.root(), fs::perms::owner_read | fs::perms::owner_exec);
  write("INFO", "ui", "lost");
  EXPECT_FALSE(fs::exists(home.logs()));
}

// A regular file in place of the data folder makes folder creation fail. The entry is dropped, and
// the file is left as it was.
TEST(HostLogWriter, FolderThatIsAFileLosesTheEntrySilently) {
  testing::TempHome home;
  std::ofstream(home.app_dir()) << "not a folder";
  write("INFO", "ui", "lost");  // must not throw or crash
  EXPECT_TRUE(fs::is_regular_file(home.app_dir()));
}

// Backdates a file's modification time by the given number of hours.
void age(const fs::path& p, std::chrono::hours by) { fs::last_write_time(p, fs::file_time_type::clock::now() - by); }

// Only files directly in the log folder, ending in lower-case ".log" and older than the limit, are
// deleted. OLD.LOG, x.log.bak, the .txt file and the file inside sub survive. A keepDays of 0 acts
// as one day, so the 50-hour files go and the 20-hour one stays.
TEST(HostLogCleanup, DeletesOnlyOldDotLogFiles) {
  testing::TempHome home;
  fs::create_directories(home.logs() / "sub");
  for (const char* name : {"app-2020-01-01.log", "other.log", "old.txt", "OLD.LOG", "x.log.bak", "fresh.log"}) {
    std::ofstream(home.logs() / name) << "x";
  }
  std::ofstream(home.logs() / "sub" / "deep.log") << "x";
  for (const char* name : {"app-2020-01-01.log", "other.log", "old.txt", "OLD.LOG", "x.log.bak"})
    age(home.logs() / name, std::chrono::hours(50));
  age(home.logs() / "sub" / "deep.log", std::chrono::hours(50));
  age(home.logs() / "fresh.log", std::chrono::hours(20));

  EXPECT_EQ(cleanup(0), 2u);  // 0 counts as one day
  EXPECT_FALSE(fs::exists(home.logs() / "app-2020-01-01.log"));
  EXPECT_FALSE(fs::exists(home.logs() / "other.log"));
  for (const char* kept : {"old.txt", "OLD.LOG", "x.log.bak", "fresh.log", "sub/deep.log"}) {
    EXPECT_TRUE(fs::exists(home.logs() / kept)) << kept;
  }
  // A second pass with seven days finds nothing left to delete.
  EXPECT_EQ(cleanup(7), 0u);
}

// Huge day counts must not wrap around to a recent cutoff. Even a file aged twenty years survives
// with keepDays of 2^64-1 or 2^32-1. A missing folder yields zero deletions, not an error.
TEST(HostLogCleanup, HugeKeepDaysDeletesNothingAndMissingFolderCountsZero) {
  testing::TempHome home;
  EXPECT_EQ(cleanup(7), 0u);  // no folder yet
  fs::create_directories(home.logs());
  std::ofstream(home.logs() / "a.log") << "x";
  age(home.logs() / "a.log", std::chrono::hours(24 * 365 * 20));
  EXPECT_EQ(cleanup(std::numeric_limits<std::uint64_t>::max()), 0u);
  EXPECT_EQ(cleanup(4294967295u), 0u);
  EXPECT_TRUE(fs::exists(home.logs() / "a.log"));
}

// The first write of a process prunes before appending, here keeping the six-day file and deleting
// the eight-day one. The check depends on no earlier write having run in the same process.
TEST(HostLogCleanup, FirstEntryOfTheProcessPrunesOldFiles) {
  testing::TempHome home;
  fs::create_directories(home.logs());
  std::ofstream(home.logs() / "ancient.log") << "x";
  std::ofstream(home.logs() / "recent.log") << "x";
  age(home.logs() / "ancient.log", std::chrono::hours(24 * 8));
  age(home.logs() / "recent.log", std::chrono::hours(24 * 6));
  write("INFO", "ui", "first");  // this test runs in its own process
  EXPECT_FALSE(fs::exists(home.logs() / "ancient.log"));
  EXPECT_TRUE(fs::exists(home.logs() / "recent.log"));
}

// 8 threads × 10000 entries: every line arrives whole, none interleaved.
TEST(HostLogWriter, ConcurrentWritersNeverTearLines) {
  testing::TempHome home;
  constexpr int kThreads = 8;
  constexpr int kEntries = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread uses its own letter and a pad length of 100 + 37·t. A torn or merged line
      // therefore fails the regex or the pad comparison below.
      const std::string pad(100 + t * 37, static_cast<char>('a' + t));
      for (int i = 0; i < kEntries; ++i) write("INFO", "t" + std::to_string(t), std::to_string(i) + ":" + pad);
    });
  }
  for (auto& th : threads) th.join();

  std::ifstream in(today_file());
  std::string line;
  std::vector<std::set<int>> seen(kThreads);
  const std::regex shape(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[INFO\] \[t(\d)\] (\d+):([a-h]+))");
  size_t lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << "torn line: " << line.substr(0, 80);
    const int t = std::stoi(m[1]);
    EXPECT_EQ(m[3].str(), std::string(100 + t * 37, static_cast<char>('a' + t)));
    seen[t].insert(std::stoi(m[2]));
  }
  // The total count catches duplicated lines, and the per-thread sets catch lost or repeated
  // indices.
  EXPECT_EQ(lines, static_cast<size_t>(kThreads * kEntries));
  for (const auto& s : seen) EXPECT_EQ(s.size(), static_cast<size_t>(kEntries));
}

// LOCALAPPDATA decides the folder when set to valid text, and invalid bytes in it lead to
// ./oravia. Without it, XDG_DATA_HOME is used, then HOME/.local/share, and with none of these the
// relative ./oravia. The test edits the process environment in place.
TEST(HostAppPaths, DataDirectoryRules) {
  const char* saved_local = std::getenv("LOCALAPPDATA");
  const std::string keep_local = saved_local ? saved_local : "";
  ::setenv("LOCALAPPDATA", "/x/local", 1);
  EXPECT_EQ(kelvox::app_data_dir(), fs::path("/x/local/oravia"));
  EXPECT_EQ(kelvox::log_dir(), fs::path("/x/local/oravia/logs"));
  ::setenv("LOCALAPPDATA", "/x/\xff", 1);  // not valid Unicode
  EXPECT_EQ(kelvox::app_data_dir(), fs::path("./oravia"));
  ::unsetenv("LOCALAPPDATA");
  ::setenv("XDG_DATA_HOME", "/x/xdg", 1);
  EXPECT_EQ(kelvox::app_data_dir(), fs::path("/x/xdg/oravia"));
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", "/x/home", 1);
  EXPECT_EQ(kelvox::app_data_dir(), fs::path("/x/home/.local/share/oravia"));
  ::unsetenv("HOME");
  EXPECT_EQ(kelvox::app_data_dir(), fs::path("./oravia"));
  if (saved_local) ::setenv("LOCALAPPDATA", keep_local.c_str(), 1);
}

// Invalid bytes become U+FFFD. A lone 0xFF gives one, a truncated three-byte sequence gives a
// single one, and an encoded surrogate gives one per byte.
TEST(HostAppPaths, LossyUtf8) {
  EXPECT_EQ(kelvox::utf8_lossy("ok 中"), "ok 中");
  EXPECT_EQ(kelvox::utf8_lossy("a\xff"
                               "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(kelvox::utf8_lossy("\xE4\xB8"), "\xEF\xBF\xBD");  // a cut character: one replacement
  EXPECT_EQ(kelvox::utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

}  // namespace
}  // namespace kelvox::log
