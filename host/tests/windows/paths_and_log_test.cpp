// The data folder, the log writer and recording storage on Windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "commands/recording.hpp"
#include "core/app_paths.hpp"
#include "file_text.hpp"
#include "log/log_writer.hpp"
#include "temp_home.hpp"

namespace kelvox {
namespace {
namespace fs = std::filesystem;

using kelvox::testing::slurp;

// getline drops the empty piece after a final newline, so the counts checked below equal the
// number of written lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// LOCALAPPDATA is re-pointed after TempHome set it, and TempHome still restores the old value at
// the end. path_to_text must give UTF-8 with backslash separators, and the logger must write under
// the same folder.
TEST(HostWinPaths, LocalAppDataIsReadAsWideText) {
  testing::TempHome home;
  // A user name no ANSI code page of a western system can spell.
  const fs::path chinese = home.root() / L"用户\u5F20\u4E09";
  fs::create_directories(chinese);
  testing::set_local_app_data(chinese);
  EXPECT_EQ(app_data_dir(), chinese / "oravia");
  EXPECT_EQ(path_to_text(app_data_dir()), path_to_text(chinese) + "\\oravia");
  EXPECT_NE(path_to_text(chinese).find("用户张三"), std::string::npos);

  log::info("test", "宽字符路径");
  EXPECT_TRUE(fs::exists(chinese / "oravia" / "logs" / log::today_file().filename()));
  EXPECT_NE(slurp(log::today_file()).find("[INFO] [test] 宽字符路径"), std::string::npos);
}

TEST(HostWinPaths, LoneSurrogateInLocalAppDataFallsBackToCurrentFolder) {
  testing::TempHome home;
  std::wstring broken = home.root().wstring() + L"\\x";
  // A high surrogate with no low surrogate after it cannot become UTF-8, so app_data_dir falls
  // back to ./oravia.
  broken.push_back(static_cast<wchar_t>(0xD800));
  ::_wputenv_s(L"LOCALAPPDATA", broken.c_str());
  EXPECT_EQ(app_data_dir(), fs::path(".") / "oravia");
}

TEST(HostWinPaths, OsErrorTextNamesTheCode) {
  // ERROR_FILE_NOT_FOUND is code 2. The size check shows the system's message text comes before
  // the "(os error 2)" suffix.
  const std::string text = os_error_text(ERROR_FILE_NOT_FOUND);
  EXPECT_NE(text.find("(os error 2)"), std::string::npos) << text;
  EXPECT_GT(text.size(), std::string(" (os error 2)").size()) << text;
}

// Eight writers at once, each line in one write on its own handle: every line
// arrives whole, none lost.
TEST(HostWinLogWriter, ConcurrentWritersNeverTearLines) {
  testing::TempHome home;
  constexpr int kThreads = 8;
  constexpr int kEntries = 10000;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      // Each thread pads with its own letter and length, as thread 3 with 61 "d"s, so any mixing
      // of two writes breaks the regex or the padding check.
      const std::string padding(40 + t * 7, static_cast<char>('a' + t));
      for (int i = 0; i < kEntries; ++i) {
        log::info("t" + std::to_string(t), std::to_string(i) + " " + padding);
      }
    });
  }
  for (auto& w : writers) w.join();

  const auto lines = lines_of(slurp(log::today_file()));
  const std::regex shape(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[INFO\] \[t(\d)\] (\d+) ([a-h]+))");
  std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kEntries, false));
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << "torn line: " << line;
    const int t = std::stoi(m[1]);
    const int i = std::stoi(m[2]);
    ASSERT_EQ(m[3].str(), std::string(40 + t * 7, static_cast<char>('a' + t))) << line;
    ASSERT_FALSE(seen[t][i]) << "duplicate: " << line;
    seen[t][i] = true;
  }
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEntries; ++i) EXPECT_TRUE(seen[t][i]) << "lost: thread " << t << " entry " << i;
  }
  // 8 threads × 10000 entries must give exactly 80000 lines, each seen once.
  EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kEntries));
}

// A reader holding the file open (as an editor or the page's log view does)
// neither blocks the writer nor the clean-up.
TEST(HostWinLogWriter, OpenReaderDoesNotBlockWritingOrDeleting) {
  testing::TempHome home;
  log::info("test", "first");
  const fs::path file = log::today_file();
  // The reader shares read, write and delete, as other programs may. Writing and deleting must
  // both still succeed while it is open.
  HANDLE reader = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  log::info("test", "second");
  EXPECT_EQ(lines_of(slurp(file)).size(), 2u);
  std::error_code ec;
  EXPECT_TRUE(fs::remove(file, ec)) << ec.message();
  ::CloseHandle(reader);
  // With the old file deleted, the next write creates a new one, holding only this line.
  log::info("test", "third");
  EXPECT_EQ(lines_of(slurp(file)).size(), 1u);
}

TEST(HostWinLogWriter, MissingFolderIsCreated) {
  testing::TempHome home;
  // The logs folder does not exist yet, so the first write has to create it.
  ASSERT_FALSE(fs::exists(home.logs()));
  log::warn("test", "made the folder");
  EXPECT_TRUE(fs::is_regular_file(log::today_file()));
}

// The file goes under recording_dir(now), named <type>_<name>.wav, and its bytes are stored
// verbatim, including 0 and 255. In the JSON, filePath is the UTF-8 path text with Windows
// separators, and bytes is the data size.
TEST(HostWinRecording, SavesUnderTheDataFolderWithWindowsPaths) {
  testing::TempHome home;
  const std::vector<std::uint8_t> data = {'R', 'I', 'F', 'F', 0, 1, 2, 255};
  const auto now = std::chrono::system_clock::now();
  auto saved = commands::save_recording("q1", data, "exam", now);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved.value().directory_path, commands::recording_dir(now));
  EXPECT_EQ(saved.value().file_path, saved.value().directory_path / "exam_q1.wav");
  EXPECT_EQ(slurp(saved.value().file_path), std::string(data.begin(), data.end()));
  const auto json = commands::to_json(saved.value());
  EXPECT_EQ(json["filePath"], path_to_text(saved.value().file_path));
  EXPECT_NE(json["filePath"].get<std::string>().find("\\oravia\\"), std::string::npos) << json.dump();
  EXPECT_EQ(json["bytes"], data.size());
}

// A drive, a backslash or slash, ".." or a colon in either the name or the type is refused with
// the invalid-name prefix. The check runs before any folder is made, so app_dir never appears.
TEST(HostWinRecording, RefusesNamesThatLeaveTheFolder) {
  testing::TempHome home;
  const std::vector<std::uint8_t> data = {1, 2, 3};
  const struct {
    std::string name, type;
  } cases[] = {
      {"C:\\Windows\\evil", "exam"},
      {"C:evil", "exam"},
      {"..\\up", "exam"},
      {"a\\b", "exam"},
      {"a/b", "exam"},
      {"ok", "D:"},
      {"ok", "x\\y"},
      {"file:stream", "exam"},
  };
  for (const auto& c : cases) {
    auto saved = commands::save_recording(c.name, data, c.type, std::chrono::system_clock::now());
    ASSERT_FALSE(saved.ok()) << c.name << " / " << c.type;
    EXPECT_EQ(saved.error().rfind("录音文件名无效: ", 0), 0u) << saved.error();
  }
  EXPECT_FALSE(fs::exists(home.app_dir()));  // nothing was written anywhere
}

TEST(HostWinRecording, UnwritableTargetReportsTheSystemError) {
  testing::TempHome home;
  const auto now = std::chrono::system_clock::now();
  // A folder where the file should go: the file cannot be created.
  fs::create_directories(commands::recording_dir(now) / "exam_q2.wav");
  auto saved = commands::save_recording("q2", {1}, "exam", now);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().rfind("创建录音文件失败: ", 0), 0u) << saved.error();
  EXPECT_NE(saved.error().find("(os error "), std::string::npos) << saved.error();
}

}  // namespace
}  // namespace kelvox
