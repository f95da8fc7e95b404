#pragma once
// Points LOCALAPPDATA at a fresh temporary folder for one test, so the log
// directory and the application data directory are the test's own, and reads
// back the entries the code under test wrote.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvox::net::testing {

struct LogEntry {
  std::string level;
  std::string module;
  std::string message;
};

class TempAppDir {
 public:
  TempAppDir();
  ~TempAppDir();
  TempAppDir(const TempAppDir&) = delete;
  TempAppDir& operator=(const TempAppDir&) = delete;

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }  // LOCALAPPDATA
  [[nodiscard]] std::filesystem::path app_dir() const;                       // root / "oravia"

  // Today's entries of one module, in file order.
  [[nodiscard]] std::vector<LogEntry> entries(std::string_view module) const;
  // The whole of today's log file.
  [[nodiscard]] std::string log_text() const;

 private:
  std::filesystem::path root_;
};

// Writes bytes to a file, creating its folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kelvox::net::testing
