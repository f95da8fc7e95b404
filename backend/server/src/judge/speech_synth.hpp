#pragma once

#include <filesystem>
#include <memory>

#include "judge/judge.hpp"
#include "store/database.hpp"

namespace kelvox::backend {

// espeak-ng based synthesiser; cache_dir holds the made files.
std::unique_ptr<SpeechSynth> make_espeak_synth(Database& db, std::filesystem::path cache_dir);

}  // namespace kelvox::backend
