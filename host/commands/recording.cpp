/*
 * Saves the page's recorded WAV bytes. Both caller-supplied name parts are checked for path
 * syntax, then the folder for the current local minute is created below the application data
 * directory. The file <type>_<name>.wav is written whole, through a helper on Windows and through
 * raw POSIX calls elsewhere. The result carries both paths and the byte count, which to_json turns
 * into the page's answer.
 */
#include "commands/recording.hpp"

#ifdef _WIN32
#include "core/file_write.hpp"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "core/app_paths.hpp"

namespace kelvox::commands {
namespace {

constexpr std::string_view kCreateDirFailed = "创建录音目录失败: ";
constexpr std::string_view kCreateFileFailed = "创建录音文件失败: ";
constexpr std::string_view kWriteFailed = "写入录音文件失败: ";
constexpr std::string_view kBadName = "录音文件名无效: ";

std::tm local_tm(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}

}  // namespace

std::filesystem::path recording_dir(std::chrono::system_clock::time_point now) {
  const std::tm tm = local_tm(now);  // one clock reading for both parts
  char day[16];
  char minute[16];
  // For example, 14:05 local time yields the minute folder "14-05".
  std::strftime(day, sizeof day, "%Y%m%d", &tm);
  std::strftime(minute, sizeof minute, "%H-%M", &tm);
  return kelvox::app_data_dir() / day / minute;
}

Result<std::monostate> check_name_part(std::string_view key, std::string_view value) {
  const bool separator = value.find_first_of("/\\") != std::string_view::npos;
  const bool drive = value.find(':') != std::string_view::npos;  // "C:" prefixes and stream names
  // Any occurrence counts, so "a..b" is refused as well as "../x".
  const bool parent = value.find("..") != std::string_view::npos;
  const bool nul = value.find('\0') != std::string_view::npos;
  if (separator || drive || parent || nul) {
    return fail(std::string(kBadName) + "`" + std::string(key) + "` 不能包含路径分隔符、盘符、\"..\" 或空字符");
  }
  return std::monostate{};
}

Result<SavedRecording> save_recording(const std::string& file_name, const std::vector<std::uint8_t>& data,
                                      const std::string& recording_type, std::chrono::system_clock::time_point now) {
  if (auto ok = check_name_part("fileName", file_name); !ok) return fail(ok.error());
  if (auto ok = check_name_part("recordingType", recording_type); !ok) return fail(ok.error());

  SavedRecording saved;
  saved.directory_path = recording_dir(now);
  std::error_code ec;
  std::filesystem::create_directories(saved.directory_path, ec);
  if (ec) return fail(std::string(kCreateDirFailed) + kelvox::os_error_text(ec));

  // For example, type "mic" and name "001" give mic_001.wav.
  saved.file_path = saved.directory_path / (recording_type + "_" + file_name + ".wav");
#ifdef _WIN32
  if (const auto failure = kelvox::write_whole_file(saved.file_path, data)) {
    return fail(std::string(failure->opened ? kWriteFailed : kCreateFileFailed) + kelvox::os_error_text(failure->code));
  }
#else
  // O_TRUNC makes a second save with the same names in the same minute replace the earlier file.
  const int fd = ::open(saved.file_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(std::string(kCreateFileFailed) + kelvox::os_error_text(errno));
  size_t done = 0;
  // A write may store fewer bytes than asked, so the loop resumes at the offset reached. An empty
  // buffer skips the loop and leaves an empty file.
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved first because the following close may overwrite it.
      const int err = errno;
      ::close(fd);
      return fail(std::string(kWriteFailed) + kelvox::os_error_text(err));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && errno != EINTR) return fail(std::string(kWriteFailed) + kelvox::os_error_text(errno));
#endif
  // This is set only after every byte is written, so it reports the whole buffer size.
  saved.bytes = data.size();

  const std::string line =
      "Saved recording: " + kelvox::path_to_text(saved.file_path) + " (" + std::to_string(saved.bytes) + " bytes)\n";
  // The save is also announced on standard output, flushed so it shows at once even when output is
  // piped.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return saved;
}

nlohmann::ordered_json to_json(const SavedRecording& saved) {
  nlohmann::ordered_json out;
  out["filePath"] = kelvox::path_to_text(saved.file_path);
  out["directoryPath"] = kelvox::path_to_text(saved.directory_path);
  out["bytes"] = saved.bytes;
  return out;
}

}  // namespace kelvox::commands
