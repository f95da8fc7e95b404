/*
 * Tests the log commands: the clamped size limit for reading today's log, a tail cut that starts
 * at a whole line, client entries, finding and opening the log folder through a UrlOpener, and
 * deleting old files. The pure helpers tail_limit and log_tail are checked on strings. The
 * file-based commands run inside a TempHome, writing real files and backdating them.
 */
#include "commands/log_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "log/log_writer.hpp"
#include "temp_home.hpp"

namespace kelvox::commands {
namespace {

// No limit means 262144 bytes; other values are clamped into 1024..2097152. So 10 rises to 1024,
// and 5000000 falls to 2097152.
TEST(HostReadTodayLog, LimitIsClamped) {
  EXPECT_EQ(tail_limit(std::nullopt), 262144u);
  EXPECT_EQ(tail_limit(10), 1024u);
  EXPECT_EQ(tail_limit(5000000), 2097152u);
  EXPECT_EQ(tail_limit(4096), 4096u);
}

// log_tail keeps the last limit bytes and, unless that window starts at the text's beginning,
// drops everything up to and including its first line feed. For limit 15, the window of the
// 29-byte text is "ond line\nthird\n", which becomes "third\n".
TEST(HostReadTodayLog, TailDropsThePartialFirstLine) {
  const std::string content = "first line\nsecond line\nthird\n";
  EXPECT_EQ(log_tail(content, 1000), content);   // fits whole
  EXPECT_EQ(log_tail(content, 15), "third\n");   // window "ond line\nthird\n" minus its partial line
  EXPECT_EQ(log_tail("abcdefghij", 4), "ghij");  // no line feed in the window: raw start
  EXPECT_EQ(log_tail("ab\n", 2), "");            // window "b\n": starts after the feed
}

// Each character takes 3 bytes, so a 4-byte window keeps one byte of the first and all of the
// second. The stray byte becomes one U+FFFD (EF BF BD), followed by the intact second character.
TEST(HostReadTodayLog, CutCharacterBecomesReplacement) {
  const std::string content = "中文";  // 6 bytes
  EXPECT_EQ(log_tail(content, 4), "\xEF\xBF\xBD\xE6\x96\x87");
}

// Forty thousand lines of 50 to 59 bytes exceed 2097152 bytes, so both clamps take effect. Both
// reads must start at a whole line and end with the same bytes.
TEST(HostReadTodayLog, FileWindowsForSmallAndHugeLimits) {
  testing::TempHome home;
  EXPECT_EQ(read_today_log(std::nullopt), "");  // nothing logged yet
  std::filesystem::create_directories(home.logs());
  {
    std::ofstream out(log::today_file(), std::ios::binary);
    for (int i = 0; i < 40000; ++i) out << "line " << i << " padding padding padding padding padding padding\n";
  }
  const std::string small = read_today_log(10);
  EXPECT_LE(small.size(), 1024u);
  EXPECT_EQ(small.rfind("line ", 0), 0u);  // starts at a whole line
  const std::string huge = read_today_log(5000000);
  EXPECT_LE(huge.size(), 2097152u);
  // Dropping the partial first line removes less than one line, so the result stays within 100
  // bytes of the limit.
  EXPECT_GT(huge.size(), 2097152u - 100);
  EXPECT_EQ(huge.rfind("line ", 0), 0u);
  EXPECT_EQ(huge.substr(huge.size() - 10), small.substr(small.size() - 10));
}

TEST(HostClientLog, DefaultsToModuleUi) {
  testing::TempHome home;
  write_client_log("warn", std::nullopt, "no module");
  write_client_log("info", std::string("auth"), "with module");
  const std::string text = read_today_log(std::nullopt);
  EXPECT_NE(text.find("[WARN] [ui] no module\n"), std::string::npos);
  EXPECT_NE(text.find("[INFO] [auth] with module\n"), std::string::npos);
}

// Records the path it was asked to open and, when refuse is set, fails with a fixed message that
// the command must prefix.
class FakeOpener final : public platform::UrlOpener {
 public:
  platform::Done open_url(const std::string&) override { return std::monostate{}; }
  platform::Done open_path(const std::filesystem::path& p) override {
    opened = p;
    if (refuse) return fail("no file manager");
    return std::monostate{};
  }
  platform::Done reveal(const std::filesystem::path&) override { return std::monostate{}; }
  std::filesystem::path opened;
  bool refuse = false;
};

// get_log_dir creates the folder as well as returning its path. An opener failure is reported as
// the command's prefix followed by the opener's own text.
TEST(HostLogDir, CreatedAndOpened) {
  testing::TempHome home;
  EXPECT_EQ(get_log_dir(), home.logs().string());
  EXPECT_TRUE(std::filesystem::is_directory(home.logs()));
  FakeOpener opener;
  EXPECT_TRUE(open_log_dir(opener));
  EXPECT_EQ(opener.opened, home.logs());
  opener.refuse = true;
  EXPECT_EQ(open_log_dir(opener).error(), "打开日志目录失败: no file manager");
}

// The log folder is a symbolic link to a directory beside the data folder. The command must refuse
// it before calling the opener, so opened stays empty. Systems that cannot create the link skip
// the test.
TEST(HostLogDir, ALogFolderLinkedOutsideIsNotOpened) {
  testing::TempHome home;
  std::filesystem::create_directories(home.app_dir());
  std::filesystem::create_directories(home.root() / "elsewhere");
  std::error_code no_links;
  std::filesystem::create_directory_symlink(home.root() / "elsewhere", home.logs(), no_links);
  if (no_links) GTEST_SKIP() << "no symbolic links on this system: " << no_links.message();
  FakeOpener opener;
  const auto opened = open_log_dir(opener);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().starts_with("打开日志目录失败: outside the application data folder")) << opened.error();
  EXPECT_TRUE(opener.opened.empty());
}

// With no keepDays the limit is seven days, so the file aged eight days is deleted and the one
// aged six days stays.
TEST(HostCleanupLogs, DefaultKeepsSevenDays) {
  testing::TempHome home;
  std::filesystem::create_directories(home.logs());
  std::ofstream(home.logs() / "a.log") << "x";
  std::ofstream(home.logs() / "b.log") << "x";
  const auto now = std::filesystem::file_time_type::clock::now();
  std::filesystem::last_write_time(home.logs() / "a.log", now - std::chrono::hours(24 * 8));
  std::filesystem::last_write_time(home.logs() / "b.log", now - std::chrono::hours(24 * 6));
  EXPECT_EQ(cleanup_logs(std::nullopt), 1u);
  EXPECT_TRUE(std::filesystem::exists(home.logs() / "b.log"));
}

}  // namespace
}  // namespace kelvox::commands
