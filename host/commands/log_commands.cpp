/*
 * Backs the log commands: page messages go to the log writer under a module name, and the log
 * folder is created on demand before it is reported or opened. Today's file is read whole and
 * trimmed to a tail that starts on a line boundary. Tail size and retention fall back to the
 * header's defaults when the caller gives none.
 */
#include "commands/log_commands.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/app_paths.hpp"
#include "core/contained_path.hpp"
#include "log/log_writer.hpp"

namespace kelvox::commands {
namespace {
constexpr std::string_view kOpenLogDirFailed = "打开日志目录失败: ";
constexpr std::string_view kDefaultModule = "ui";

// The error code is discarded, so a folder that cannot be made still yields its path; opening it
// or reading from it reports the failure later.
void ensure_log_dir() {
  std::error_code ec;
  std::filesystem::create_directories(kelvox::log_dir(), ec);
}
}  // namespace

void write_client_log(const std::string& level, const std::optional<std::string>& module, const std::string& message) {
  log::write(level, module ? std::string_view(*module) : kDefaultModule, message);
}

std::string get_log_dir() {
  ensure_log_dir();
  return kelvox::path_to_text(kelvox::log_dir());
}

Result<std::monostate> open_log_dir(platform::UrlOpener& opener) {
  ensure_log_dir();
  auto folder = kelvox::folder_inside(kelvox::log_dir(), kelvox::app_data_dir());
  if (!folder) return fail(std::string(kOpenLogDirFailed) + folder.error());
  auto opened = opener.open_path(folder.value());
  if (!opened) return fail(std::string(kOpenLogDirFailed) + opened.error());
  return std::monostate{};
}

std::uint64_t tail_limit(std::optional<std::uint64_t> max_bytes) {
  if (!max_bytes) return kDefaultTailBytes;
  // For example, a request of 100 becomes 1024, and a request of 5000000 becomes 2097152.
  return std::clamp(*max_bytes, kMinTailBytes, kMaxTailBytes);
}

std::string log_tail(std::string_view content, std::uint64_t limit) {
  if (content.size() <= limit) return kelvox::utf8_lossy(content);
  const size_t start = content.size() - limit;
  // With 10 bytes and a limit of 4, the window is bytes 6 to 9. A line feed at window index 1
  // makes the tail start at byte 8, which drops the cut first line.
  const size_t feed = content.substr(start, limit).find('\n');
  const size_t from = feed == std::string_view::npos ? start : start + feed + 1;
  return kelvox::utf8_lossy(content.substr(from));
}

std::string read_today_log(std::optional<std::uint64_t> max_bytes) {
  std::ifstream in(log::today_file(), std::ios::binary);
  if (!in) return "";
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return "";
  return log_tail(content, tail_limit(max_bytes));
}

std::uint64_t cleanup_logs(std::optional<std::uint32_t> keep_days) {
  return log::cleanup(keep_days.value_or(kDefaultKeepDays));
}

}  // namespace kelvox::commands
