/*
 * Renders numbered-pinyin text to WAV with the espeak-ng program and caches the result on disk.
 * key_for filters the text, stores it in speech_texts under the first 32 hex characters of its
 * SHA-256 and returns that key. file_for later takes such a key, reloads and re-checks the text,
 * and runs the synthesiser only when the WAV is not cached yet. Each render goes to a per-process
 * temporary name and is then renamed into place. A mutex lets only one check-and-render run at a
 * time within a process.
 */
#include "judge/speech_synth.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "api/api.hpp"

extern char** environ;

namespace kelvox::backend {
namespace {

// Only letters, tone digits, spaces and sentence marks ever reach the
// synthesiser, and it is started directly (no shell).
bool safe_text(std::string_view text) {
  // Empty text or text over 4000 bytes is refused, so key_for returns "" for it.
  if (text.empty() || text.size() > 4000) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '1' && c <= '5') || c == ' ' || c == '.' || c == ',';
    if (!ok) return false;
  }
  return true;
}

class EspeakSynth final : public SpeechSynth {
 public:
  EspeakSynth(Database& db, std::filesystem::path dir) : db_(db), dir_(std::move(dir)) {}

  std::string key_for(std::string_view text) override {
    if (!safe_text(text)) return "";
    const std::string key = sha256_hex(text).substr(0, 32);
    // The same text always hashes to the same key, so repeated calls keep a single row.
    db_.exec("INSERT INTO speech_texts(key, text) VALUES (?, ?) ON CONFLICT DO NOTHING", {key, std::string(text)});
    return key;
  }

  std::optional<std::filesystem::path> file_for(std::string_view key) override {
    // Anything but 32 lowercase hex characters is rejected before the query, which also keeps the
    // key usable as a file name.
    if (key.size() != 32 || key.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
    const auto row = db_.query_one("SELECT text FROM speech_texts WHERE key = ?", {std::string(key)});
    if (!row.is_object()) return std::nullopt;
    const std::string text = row["text"].get<std::string>();
    // The text is checked again because it is read back from the database, not taken from the
    // caller.
    if (!safe_text(text)) return std::nullopt;
    const auto file = dir_ / (std::string(key) + ".wav");
    // The lock spans the existence check through the rename, so two threads of this process never
    // render the same key together.
    std::lock_guard lock(mutex_);
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) return file;
    std::filesystem::create_directories(dir_, ec);
    // Processes sharing the data folder may render the same text at once: each writes its own file.
    const auto tmp = dir_ / (std::string(key) + "." + std::to_string(::getpid()) + ".tmp.wav");
    std::string out = tmp.string();
    // -s sets the speaking speed and -g the gap between words. The whole text is passed as a
    // single argument, and -w names the temporary output.
    std::vector<std::string> args = {"espeak-ng", "-v", "cmn-latn-pinyin", "-s", "120", "-g", "6", "-w", out, text};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "espeak-ng", nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
    int status = 0;
    // A failed wait, a signal or a non-zero exit status discards the temporary file and yields no
    // path.
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::filesystem::remove(tmp, ec);
      return std::nullopt;
    }
    std::filesystem::rename(tmp, file, ec);
    if (ec) return std::nullopt;
    return file;
  }

 private:
  Database& db_;
  std::filesystem::path dir_;
  std::mutex mutex_;
};

}  // namespace

std::unique_ptr<SpeechSynth> make_espeak_synth(Database& db, std::filesystem::path cache_dir) {
  return std::make_unique<EspeakSynth>(db, std::move(cache_dir));
}

}  // namespace kelvox::backend
