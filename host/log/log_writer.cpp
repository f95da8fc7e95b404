#include "log/log_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <system_error>

#include "core/app_paths.hpp"

namespace kelvox::log {
namespace {

constexpr size_t kMessageLimitChars = 8000;
constexpr std::string_view kTruncatedMark = "…(truncated)";

std::atomic<bool> g_first_entry_done{false};

std::tm local_tm(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// Byte offset just past the first `limit` UTF-8 characters, or npos when the
// text holds no more than `limit` characters.
size_t cut_point(std::string_view text, size_t limit) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) {
      if (chars == limit) return i;
      ++chars;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::filesystem::path today_file() { return file_for(std::chrono::system_clock::now()); }

std::filesystem::path file_for(std::chrono::system_clock::time_point when) {
  const std::tm tm = local_tm(std::chrono::system_clock::to_time_t(when));
  char name[32];
  std::strftime(name, sizeof name, "app-%Y-%m-%d.log", &tm);
  return kelvox::log_dir() / name;
}

std::string format_line(std::string_view level, std::string_view module, std::string_view message) {
  return format_line(level, module, message, std::chrono::system_clock::now());
}

std::string format_line(std::string_view level, std::string_view module, std::string_view message,
                        std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::tm tm = local_tm(system_clock::to_time_t(now));
  char stamp[40];
  const size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::snprintf(stamp + n, sizeof stamp - n, ".%03d", static_cast<int>(ms));

  std::string line;
  line.reserve(message.size() + module.size() + 48);
  line += stamp;
  line += " [";
  for (char c : level) line += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  line += "] [";
  line += module;
  line += "] ";
  if (const size_t cut = cut_point(message, kMessageLimitChars); cut != std::string_view::npos) {
    line += message.substr(0, cut);
    line += kTruncatedMark;
  } else {
    line += message;
  }
  line += '\n';
  return line;
}

void write(std::string_view level, std::string_view module, std::string_view message) {
  std::error_code ec;
  std::filesystem::create_directories(kelvox::log_dir(), ec);
  if (ec) return;
  if (!g_first_entry_done.exchange(true)) cleanup(7);

  // One clock reading for both the stamp and the day's file, so an entry
  // written at midnight never lands in the other day's file.
  const auto now = std::chrono::system_clock::now();
  const std::string line = format_line(level, module, message, now);
  const int fd = ::open(file_for(now).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

std::uint64_t cleanup(std::uint64_t keep_days) {
  namespace fs = std::filesystem;
  if (keep_days == 0) keep_days = 1;
  // Judged on the system clock: the file clock's epoch is not 1970 everywhere.
  const auto now = std::chrono::system_clock::now();
  const auto max_days = static_cast<std::uint64_t>(
      std::max<long long>(0, std::chrono::duration_cast<std::chrono::hours>(now.time_since_epoch()).count() / 24));
  // An impossible subtraction puts the cut-off at the epoch: nothing is old enough.
  const auto cutoff = fs::file_time_type::clock::from_sys(
      keep_days > max_days ? std::chrono::system_clock::time_point{} : now - std::chrono::seconds(keep_days * 86400));
  std::error_code ec;
  fs::directory_iterator it(kelvox::log_dir(), ec);
  if (ec) return 0;
  std::uint64_t deleted = 0;
  // increment(ec), not ++: the writer must never throw mid-listing.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".log") continue;
    std::error_code e;
    const auto mtime = fs::last_write_time(p, e);
    if (e || !(mtime < cutoff)) continue;
    if (fs::remove(p, e) && !e) ++deleted;
  }
  return deleted;
}

}  // namespace kelvox::log
