// Real spoken exam answers for the service tests: espeak-ng's Mandarin pinyin
// voice reading a paper's own material, uploaded to the backend's object
// storage with the learner's own upload token, as the desktop app does.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "backend_harness.hpp"

namespace kelvox::backend::testing {

inline bool have_espeak() { return std::system("command -v espeak-ng >/dev/null 2>&1") == 0; }

// "mā" → "ma1", "lǜ" → "lv4", a syllable without a mark → tone 5.
inline std::string numbered_pinyin(const std::string& marked) {
  static const std::array<std::pair<const char*, const char*>, 25> marks = {{
      {"ā", "a1"}, {"á", "a2"}, {"ǎ", "a3"}, {"à", "a4"}, {"ē", "e1"}, {"é", "e2"}, {"ě", "e3"},
      {"è", "e4"}, {"ī", "i1"}, {"í", "i2"}, {"ǐ", "i3"}, {"ì", "i4"}, {"ō", "o1"}, {"ó", "o2"},
      {"ǒ", "o3"}, {"ò", "o4"}, {"ū", "u1"}, {"ú", "u2"}, {"ǔ", "u3"}, {"ù", "u4"}, {"ǖ", "v1"},
      {"ǘ", "v2"}, {"ǚ", "v3"}, {"ǜ", "v4"}, {"ü", "v5"},
  }};
  std::string letters;
  char tone = '5';
  for (std::size_t i = 0; i < marked.size();) {
    bool found = false;
    for (const auto& [mark, plain] : marks) {
      const std::string m(mark);
      if (marked.compare(i, m.size(), m) == 0) {
        letters += plain[0];
        if (plain[1] != '5') tone = plain[1];
        i += m.size();
        found = true;
        break;
      }
    }
    if (!found) letters += static_cast<char>(std::tolower(static_cast<unsigned char>(marked[i++])));
  }
  return letters + tone;
}

// The same syllable with another, clearly different tone (4 ↔ 1, others → 4).
inline std::string altered_tone(std::string syllable) {
  syllable.back() = syllable.back() == '4' ? '1' : '4';
  return syllable;
}

// espeak-ng speech of `text` as WAV bytes (22 kHz mono 16-bit).
inline std::string spoken_wav(const BackendProcess& s, const std::string& text, int rate = 140) {
  const auto wav = s.data().parent_path() / "answer.wav";
  const std::string cmd =
      "espeak-ng -v cmn-latn-pinyin -s " + std::to_string(rate) + " -w '" + wav.string() + "' '" + text + "'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("espeak-ng failed");
  std::ifstream in(wav, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove(wav);
  return bytes;
}

// `seconds` of digital silence as a 16 kHz mono 16-bit WAV.
inline std::string silent_wav(int seconds) {
  const std::uint32_t data = static_cast<std::uint32_t>(seconds) * 32000;
  auto le = [](std::uint32_t v, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
  };
  return "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(16000, 4) + le(32000, 4) +
         le(2, 2) + le(16, 2) + "data" + le(data, 4) + std::string(data, '\0');
}

// A form upload to the backend's object storage.
inline Reply upload_object(const BackendProcess& s, const std::string& upload_token, const std::string& key,
                           const std::string& bytes) {
  CURL* curl = curl_easy_init();
  curl_mime* mime = curl_mime_init(curl);
  auto add = [&](const char* name, const std::string& value, const char* filename = nullptr) {
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, name);
    curl_mime_data(part, value.data(), value.size());
    if (filename) curl_mime_filename(part, filename);
  };
  add("token", upload_token);
  add("key", key);
  add("file", bytes, "recording.wav");
  Reply r = s.request("POST", "/storage/upload", "", {}, mime);
  curl_mime_free(mime);
  curl_easy_cleanup(curl);
  return r;
}

// Uploads a recording with the learner's own upload token; its public address.
inline std::string upload_recording(const BackendProcess& s, const std::string& session, const std::string& key,
                                    const std::string& bytes) {
  const Json grant = s.api("/storage/upload_token", Json::object(), session);
  if (grant.value("code", 0) != 1) throw std::runtime_error("upload_token: " + grant.dump());
  const Reply r = upload_object(s, grant["data"]["uploadToken"], key, bytes);
  if (r.status != 200) throw std::runtime_error("upload " + key + ": " + std::to_string(r.status) + " " + r.body);
  return s.origin() + "/storage/" + key;
}

// The exam paper's single-syllable material as numbered pinyin, in order.
inline std::vector<std::string> single_syllables(const BackendProcess& s, const std::string& session,
                                                 const Json& paper_id) {
  const Json d = s.api("/test_paper/details", {{"id", paper_id}, {"test_type", "0"}, {"fast", "0"}}, session);
  std::vector<std::string> out;
  for (const auto& entry : d["data"]["details"]["monosyllable"]["words"]) {
    const Json& first = entry.is_array() ? entry[0] : entry;
    out.push_back(numbered_pinyin(first.value("pinyin", "")));
  }
  return out;
}

inline std::string joined(const std::vector<std::string>& syllables, std::size_t count, const char* sep = ", ") {
  std::string text;
  for (std::size_t i = 0; i < std::min(count, syllables.size()); ++i) text += (i ? sep : "") + syllables[i];
  return text;
}

}  // namespace kelvox::backend::testing
