/*
 * Implements AudioStore. store encodes a recording as WAV, writes it as <id>.part, renames it to
 * <id>.wav, and returns the id and public URL. The URL helpers accept only <public_base>/audio/
 * followed by a 32-character lower-case hex id and .wav.
 */
#include "audio_store.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <kelvox/eval/evaluator.hpp>

#include "token_authority.hpp"

namespace kelvox::evalsvc {

namespace {

constexpr std::size_t kIdLength = 32;
constexpr std::string_view kExtension = ".wav";

// Exactly 32 characters from 0-9 and a-f. Upper-case hex or any separator fails, so path_for_name
// can only name a direct child of the folder.
bool valid_id(std::string_view id) {
  return id.size() == kIdLength &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string path_of(std::string_view base) {
  const auto scheme = base.find("://");
  if (scheme == std::string_view::npos) return std::string(base);
  const auto slash = base.find('/', scheme + 3);
  return slash == std::string_view::npos ? std::string() : std::string(base.substr(slash));
}

// Trailing slashes are dropped so that "<base>/" and "<base>" build the same "/audio/" URLs.
std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

AudioStore::AudioStore(std::filesystem::path dir, std::string public_base)
    : dir_(std::move(dir)), public_base_(trimmed(std::move(public_base))), base_path_(path_of(public_base_)) {}

AudioStore::Stored AudioStore::store(std::span<const std::int16_t> pcm16k_mono) const {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) throw std::runtime_error("cannot create " + dir_.string() + ": " + ec.message());
  const auto bytes = kelvox::eval::encode_wav(pcm16k_mono);
  const auto id = random_hex(kIdLength / 2);
  const auto final_path = dir_ / (id + std::string(kExtension));
  const auto temporary = dir_ / (id + ".part");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      out.close();
      std::filesystem::remove(temporary, ec);
      throw std::runtime_error("cannot write " + temporary.string());
    }
  }
  // <id>.wav appears only through this rename. A failed write or rename removes the .part file and
  // throws.
  std::filesystem::rename(temporary, final_path, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    throw std::runtime_error("cannot store " + final_path.string());
  }
  return {id, public_base_ + "/audio/" + id + std::string(kExtension)};
}

std::optional<std::filesystem::path> AudioStore::path_for_url(std::string_view url) const {
  const std::string prefix = public_base_ + "/audio/";
  if (!url.starts_with(prefix)) return std::nullopt;
  return path_for_name(url.substr(prefix.size()));
}

std::optional<std::string> AudioStore::id_for_url(std::string_view url) const {
  if (!path_for_url(url)) return std::nullopt;
  // path_for_url has already checked the name, so the text after the last '/' is <id>.wav, and
  // dropping four characters leaves the id.
  const auto name = url.substr(url.rfind('/') + 1);
  return std::string(name.substr(0, name.size() - kExtension.size()));
}

std::optional<std::filesystem::path> AudioStore::path_for_name(std::string_view file_name) const {
  if (!file_name.ends_with(kExtension)) return std::nullopt;
  const auto id = file_name.substr(0, file_name.size() - kExtension.size());
  if (!valid_id(id)) return std::nullopt;
  return dir_ / std::string(file_name);
}

std::size_t AudioStore::remove_older_than(std::chrono::seconds age) const {
  const auto cutoff = std::filesystem::file_time_type::clock::now() - age;
  std::size_t removed = 0;
  std::error_code ec;
  // Because an error code is passed, a missing folder makes the loop yield nothing, so the count
  // is 0. Entries whose type or time cannot be read are skipped, and .part files are never
  // removed.
  for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
    if (entry.path().extension() != ".wav" || !entry.is_regular_file(ec)) continue;
    const auto written = entry.last_write_time(ec);
    if (ec || written >= cutoff) continue;
    if (std::filesystem::remove(entry.path(), ec)) ++removed;
  }
  return removed;
}

}  // namespace kelvox::evalsvc
