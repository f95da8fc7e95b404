/*
 * Builds and caches a small WebM video per lesson: a moving test pattern as long as the lesson's
 * speech WAV, with that speech as its audio track. The length is read from the WAV header, and the
 * GStreamer command-line tool is started directly and waited for. It writes to a temporary name
 * and then renames, so the final name only ever points at a finished file. One process-wide mutex
 * covers every call from the cache check to the rename. Any unreadable WAV, tool failure or rename
 * failure gives nullopt.
 */
#include "objects/lesson_video.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace kelvox::backend {
namespace {

// Used both for the frame count and for the framerate caps, so the two always agree.
constexpr int kFramesPerSecond = 10;

// Seconds of a PCM WAV file from its byte rate and size.
double wav_seconds(const std::filesystem::path& wav) {
  std::ifstream in(wav, std::ios::binary);
  std::array<unsigned char, 44> h{};
  if (!in.read(reinterpret_cast<char*>(h.data()), h.size())) return 0;
  // The little-endian byte-rate field of the canonical 44-byte header; the top byte is widened
  // before the 24-bit shift.
  const std::uint32_t byte_rate = h[28] | (h[29] << 8) | (h[30] << 16) | (std::uint32_t(h[31]) << 24);
  std::error_code ec;
  const auto size = std::filesystem::file_size(wav, ec);
  if (ec || byte_rate == 0 || size <= 44) return 0;
  // All bytes after the header are counted as audio: 160044 bytes at 16000 bytes/s gives 10
  // seconds.
  return double(size - 44) / byte_rate;
}

// args is taken by value so its strings stay alive and writable for the char pointers. Gives true
// only for a normal exit with status 0.
bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::mutex making;

}  // namespace

std::optional<std::filesystem::path> lesson_video(const std::filesystem::path& speech_wav,
                                                  const std::filesystem::path& cache_dir, std::int64_t lesson_id) {
  const auto file = cache_dir / (std::to_string(lesson_id) + ".webm");
  // Held through the whole build, so a second request for the same lesson waits and then returns
  // at the cache check, and two builds never write the same temporary file.
  std::lock_guard lock(making);
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) return file;
  const double seconds = wav_seconds(speech_wav);
  if (seconds <= 0) return std::nullopt;
  std::filesystem::create_directories(cache_dir, ec);
  const auto tmp = cache_dir / (std::to_string(lesson_id) + ".tmp.webm");
  // Rounded up so the picture is never shorter than the speech: 3.21 s gives 33 frames.
  const int frames = int(std::ceil(seconds * kFramesPerSecond));
  // Paths are ours (cache folder and lesson number) and the tool is started
  // directly, without a shell.
  const bool ok = run({"gst-launch-1.0",
                       "-q",
                       "webmmux",
                       "name=mux",
                       "!",
                       "filesink",
                       "location=" + tmp.string(),
                       "filesrc",
                       "location=" + speech_wav.string(),
                       "!",
                       "wavparse",
                       "!",
                       "audioconvert",
                       "!",
                       "audioresample",
                       "!",
                       "vorbisenc",
                       "!",
                       "queue",
                       "!",
                       "mux.",
                       "videotestsrc",
                       "pattern=ball",
                       "num-buffers=" + std::to_string(frames),
                       "!",
                       "video/x-raw,width=320,height=180,framerate=" + std::to_string(kFramesPerSecond) + "/1",
                       "!",
                       "videoconvert",
                       "!",
                       "vp8enc",
                       "deadline=1",
                       "!",
                       "queue",
                       "!",
                       "mux."});
  if (!ok) {
    std::filesystem::remove(tmp, ec);
    return std::nullopt;
  }
  // The temporary and final files share a directory, so the finished video appears under its name
  // in one step.
  std::filesystem::rename(tmp, file, ec);
  if (ec) return std::nullopt;
  return file;
}

}  // namespace kelvox::backend
