#pragma once

#include <filesystem>

#include "store/database.hpp"

namespace kelvox::backend {

// Fills a fresh database from seed.json (papers, practice material, courses,
// notices, versions, centres, the character dictionary). Does nothing when
// content is already there. Answers whether it seeded.
bool seed_if_empty(Database& db, const std::filesystem::path& seed_json);

}  // namespace kelvox::backend
