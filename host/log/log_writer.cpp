#include "log/log_writer.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <system_error>

#include "core/app_paths.hpp"
#include "log/log_append.hpp"

namespace kelvox::log {
namespace {

constexpr size_t kMessageLimitChars = 8000;
constexpr std::string_view kTruncatedMark = "…(truncated)";

std::atomic<bool> g_first_entry_done{false};

// One reading of the local clock, broken down once for both the stamp and the
// day's file name.
struct Moment {
  std::tm tm{};
  int ms = 0;
};

Moment moment_of(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  Moment m;
  const std::time_t t = system_clock::to_time_t(when);
#ifdef _WIN32
  localtime_s(&m.tm, &t);
#else
  localtime_r(&t, &m.tm);
#endif
  m.ms = static_cast<int>(duration_cast<milliseconds>(when.time_since_epoch()).count() % 1000);
  if (m.ms < 0) m.ms += 1000;
  return m;
}

char* put_digits(char* out, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

// "YYYY-MM-DD"
char* put_date(char* out, const std::tm& tm) {
  out = put_digits(out, tm.tm_year + 1900, 4);
  *out++ = '-';
  out = put_digits(out, tm.tm_mon + 1, 2);
  *out++ = '-';
  return put_digits(out, tm.tm_mday, 2);
}

std::string file_name_at(const Moment& m) {
  char name[32] = "app-";
  char* end = put_date(name + 4, m.tm);
  std::memcpy(end, ".log", 4);
  return std::string(name, static_cast<size_t>(end + 4 - name));
}

std::string line_at(std::string_view level, std::string_view module, std::string_view message, const Moment& m);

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
  return kelvox::log_dir() / file_name_at(moment_of(when));
}

std::string format_line(std::string_view level, std::string_view module, std::string_view message) {
  return format_line(level, module, message, std::chrono::system_clock::now());
}

std::string format_line(std::string_view level, std::string_view module, std::string_view message,
                        std::chrono::system_clock::time_point now) {
  return line_at(level, module, message, moment_of(now));
}

namespace {

std::string line_at(std::string_view level, std::string_view module, std::string_view message, const Moment& m) {
  char stamp[32];  // "YYYY-MM-DD HH:MM:SS.mmm"
  char* p = put_date(stamp, m.tm);
  *p++ = ' ';
  p = put_digits(p, m.tm.tm_hour, 2);
  *p++ = ':';
  p = put_digits(p, m.tm.tm_min, 2);
  *p++ = ':';
  p = put_digits(p, m.tm.tm_sec, 2);
  *p++ = '.';
  p = put_digits(p, m.ms, 3);

  std::string line;
  line.reserve(message.size() + module.size() + 48);
  line.append(stamp, static_cast<size_t>(p - stamp));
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

}  // namespace

void write(std::string_view level, std::string_view module, std::string_view message) {
  if (!g_first_entry_done.exchange(true)) cleanup(7);

  // One clock reading for both the stamp and the day's file, so an entry
  // written at midnight never lands in the other day's file.
  const Moment moment = moment_of(std::chrono::system_clock::now());
  const std::string line = line_at(level, module, message, moment);
#ifdef _WIN32
  append_entry(file_name_at(moment), line);
#else
  std::string file = kelvox::log_dir_native();
  file += '/';
  file += file_name_at(moment);
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
  int fd = ::open(file.c_str(), kFlags, 0644);
  if (fd < 0 && errno == ENOENT) {
    // The folder is created when missing; probing it before every entry
    // would cost a system call on the common path.
    std::error_code ec;
    std::filesystem::create_directories(kelvox::log_dir(), ec);
    if (ec) return;
    fd = ::open(file.c_str(), kFlags, 0644);
  }
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
#endif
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
