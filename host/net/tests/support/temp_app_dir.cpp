/*
 * Gives each test its own temporary directory and points the process's LOCALAPPDATA at it,
 * removing the directory on destruction. It also reads back today's log file from the log module,
 * splitting each line into level, module and message.
 */
#include "temp_app_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "log/log_writer.hpp"

namespace kelvox::net::testing {

TempAppDir::TempAppDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kelvox-net-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, which is why the pattern is a mutable string. setenv
  // with overwrite 1 replaces any earlier value for the rest of the process.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  ::setenv("LOCALAPPDATA", root_.c_str(), 1);
}

TempAppDir::~TempAppDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(root_, ec);
}

std::filesystem::path TempAppDir::app_dir() const { return root_ / "oravia"; }

std::string TempAppDir::log_text() const {
  // If today's log file does not exist the stream fails and the text is empty.
  std::ifstream in(kelvox::log::today_file(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<LogEntry> TempAppDir::entries(std::string_view module) const {
  std::vector<LogEntry> out;
  std::istringstream lines(log_text());
  std::string line;
  // "YYYY-MM-DD HH:MM:SS.mmm [LEVEL] [module] message"
  while (std::getline(lines, line)) {
    // For "... [INFO] [upload] sent", the level is INFO, the module is upload and the message is
    // "sent". A line missing any of the three markers is skipped.
    const size_t level_start = line.find(" [");
    if (level_start == std::string::npos) continue;
    const size_t level_end = line.find("] [", level_start);
    if (level_end == std::string::npos) continue;
    const size_t module_end = line.find("] ", level_end + 3);
    if (module_end == std::string::npos) continue;
    LogEntry entry{line.substr(level_start + 2, level_end - level_start - 2),
                   line.substr(level_end + 3, module_end - level_end - 3), line.substr(module_end + 2)};
    if (entry.module == module) out.push_back(std::move(entry));
  }
  return out;
}

// Creates any missing parent folders. An existing file is truncated.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kelvox::net::testing
