/*
 * Tests save_recording, which writes recording bytes to
 * <data>/<YYYYMMDD>/<HH-MM>/<type>_<fileName>.wav for a local time, and its failure messages. A
 * helper builds exact local instants so folder choice can be checked at minute edges. Results
 * carry the file path, the folder and the byte count, and to_json names them filePath,
 * directoryPath and bytes. Name checks must reject bad names before any folder is made.
 */
#include "commands/recording.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "file_text.hpp"
#include "temp_home.hpp"

namespace kelvox::commands {
namespace {
namespace fs = std::filesystem;
using std::chrono::system_clock;

using kelvox::testing::slurp;

// Builds a time point from local calendar fields. tm_isdst = -1 lets mktime decide whether
// daylight saving applies, so the local folder names match the fields given.
system_clock::time_point local_time(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return system_clock::from_time_t(std::mktime(&tm));
}

// The day folder is YYYYMMDD and the minute folder HH-MM, both zero-padded. The file name is the
// type, an underscore, the given name and ".wav". Bytes are written unchanged, including 0 and
// 255.
TEST(HostSaveRecording, WritesTheBytesIntoTheMinuteFolder) {
  testing::TempHome home;
  const auto t = local_time(2025, 3, 7, 9, 5, 12);
  const std::vector<std::uint8_t> data = {'R', 'I', 'F', 'F', 0, 255};
  auto saved = save_recording("20250307090512_k3x9qa", data, "single_syllable", t);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved.value().directory_path, home.app_dir() / "20250307" / "09-05");
  EXPECT_EQ(saved.value().file_path,
            home.app_dir() / "20250307" / "09-05" / "single_syllable_20250307090512_k3x9qa.wav");
  EXPECT_EQ(saved.value().file_path.parent_path(), saved.value().directory_path);
  EXPECT_EQ(saved.value().bytes, 6u);
  EXPECT_EQ(slurp(saved.value().file_path), std::string("RIFF\0\xff", 6));

  const auto json = to_json(saved.value());
  EXPECT_EQ(json.dump(), "{\"filePath\":\"" + saved.value().file_path.string() + "\",\"directoryPath\":\"" +
                             saved.value().directory_path.string() + "\",\"bytes\":6}");
}

// Seconds do not affect the folder: 09:05:01 and 09:05:59 share 09-05, while 09:06:00 gets 09-06.
TEST(HostSaveRecording, SameMinuteSharesAFolderNextMinuteDoesNot) {
  testing::TempHome home;
  auto a = save_recording("a", {1}, "t", local_time(2025, 3, 7, 9, 5, 1));
  auto b = save_recording("b", {2}, "t", local_time(2025, 3, 7, 9, 5, 59));
  auto c = save_recording("c", {3}, "t", local_time(2025, 3, 7, 9, 6, 0));
  EXPECT_EQ(a.value().directory_path, b.value().directory_path);
  EXPECT_NE(b.value().directory_path, c.value().directory_path);
  EXPECT_EQ(c.value().directory_path.filename(), "09-06");
}

// Saving the same name at the same minute replaces the file. Empty data leaves a zero-length file
// and reports 0 bytes.
TEST(HostSaveRecording, EmptyDataAndOverwrite) {
  testing::TempHome home;
  const auto t = local_time(2025, 3, 7, 23, 59, 0);
  auto first = save_recording("x", {1, 2, 3, 4}, "t", t);
  auto second = save_recording("x", {}, "t", t);
  ASSERT_TRUE(second);
  EXPECT_EQ(second.value().bytes, 0u);
  EXPECT_EQ(first.value().file_path, second.value().file_path);
  EXPECT_EQ(fs::file_size(second.value().file_path), 0u);
}

// A regular file in place of the data folder makes folder creation fail, and the error starts with
// the directory-creation prefix.
TEST(HostSaveRecording, FolderThatCannotBeCreated) {
  testing::TempHome home;
  std::ofstream(home.app_dir()) << "a file where the folder should be";
  auto r = save_recording("x", {1}, "t");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("创建录音目录失败: ", 0), 0u) << r.error();
}

// A directory at the exact target path lets the folders be made but not the file, so the
// file-creation prefix is expected.
TEST(HostSaveRecording, FileThatCannotBeCreated) {
  testing::TempHome home;
  const auto t = local_time(2025, 3, 7, 9, 5, 0);
  fs::create_directories(recording_dir(t) / "t_x.wav");  // a folder in the file's place
  auto r = save_recording("x", {1}, "t", t);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("创建录音文件失败: ", 0), 0u) << r.error();
}

// Both kinds of path separator, "..", and a drive-style colon are refused in either the file name
// or the type, as is an embedded NUL. The check runs first, so the data folder is never created.
TEST(HostSaveRecording, RefusesNamesThatLeaveTheFolderBeforeCreatingAnything) {
  testing::TempHome home;
  const std::pair<const char*, const char*> cases[] = {
      {"../evil", "t"}, {"a/b", "t"}, {"a\\b", "t"}, {"C:evil", "t"}, {"ok", ".."}, {"ok", "x/y"}, {"ok", "D:"},
  };
  for (const auto& [file_name, type] : cases) {
    auto r = save_recording(file_name, {1}, type);
    ASSERT_FALSE(r) << file_name << " " << type;
    EXPECT_EQ(r.error().rfind("录音文件名无效: ", 0), 0u) << r.error();
  }
  auto nul = save_recording(std::string("a\0b", 3), {1}, "t");
  EXPECT_FALSE(nul);
  EXPECT_FALSE(fs::exists(home.app_dir()));
}

}  // namespace
}  // namespace kelvox::commands
