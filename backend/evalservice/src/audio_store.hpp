// Where the audio of every attempt is kept: <audio_dir>/<id>.wav, published as
// <public_base>/audio/<id>.wav. Ids are 32 random lower-case hex characters;
// nothing else maps to a file, so no URL or target can reach outside the folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvox::evalsvc {

class AudioStore {
 public:
  AudioStore(std::filesystem::path dir, std::string public_base);

  struct Stored {
    std::string id;
    std::string url;
  };
  // Writes the 16 kHz mono recording as a WAV file (through a temporary name,
  // so a reader never sees half a file). Throws std::runtime_error on failure.
  Stored store(std::span<const std::int16_t> pcm16k_mono) const;

  // Deletes stored recordings last written longer than `age` ago; answers how many.
  std::size_t remove_older_than(std::chrono::seconds age) const;

  // "<public_base>/audio/<id>.wav" → the file's path; nullopt for anything else.
  std::optional<std::filesystem::path> path_for_url(std::string_view url) const;
  // "<public_base>/audio/<id>.wav" → the id; nullopt for anything else.
  std::optional<std::string> id_for_url(std::string_view url) const;
  // The part of a request target after "<base path>/audio/" → the file's path.
  std::optional<std::filesystem::path> path_for_name(std::string_view file_name) const;

  // The path part of public_base ("/eval" for "http://127.0.0.1:8787/eval").
  const std::string& base_path() const { return base_path_; }

 private:
  std::filesystem::path dir_;
  std::string public_base_;
  std::string base_path_;
};

}  // namespace kelvox::evalsvc
