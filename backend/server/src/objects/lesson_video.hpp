// Small real course videos: a moving test picture over the lesson's spoken
// script, made once with GStreamer's command-line tool and kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kelvox::backend {

// <cache_dir>/<lesson_id>.webm (VP8 + Vorbis, 320×180, 10 frames/s) as long
// as `speech_wav`; nullopt when it cannot be made.
std::optional<std::filesystem::path> lesson_video(const std::filesystem::path& speech_wav,
                                                  const std::filesystem::path& cache_dir, std::int64_t lesson_id);

}  // namespace kelvox::backend
