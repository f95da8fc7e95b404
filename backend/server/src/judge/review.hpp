// The error book's review schedule and the learner's per-tone tallies, on the
// storage seam (the same statements on SQLite and PostgreSQL).
//
// Schedule: an entry read wrongly (or inexactly) is due again 1, 3 and 7 days
// after that reading, then weekly after the last review. A correct reading on
// a day counts once for that day; correct readings on two different days take
// the entry out of the book. A wrong reading starts it over. Removing an entry
// by hand is unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "store/database.hpp"

namespace kelvox::backend {

inline constexpr std::array<int, 3> kReviewSpacingDays = {1, 3, 7};
inline constexpr int kCorrectDaysToLeave = 2;

// YYYY-MM-DD plus `days` (calendar arithmetic); "" for a malformed date.
std::string add_days(const std::string& date, int days);
// The first review day after `reviewed_day` for an entry last read wrongly on `missed_day`.
std::string next_review_day(const std::string& missed_day, const std::string& reviewed_day);

struct Reading {
  std::int64_t user = 0;
  int category = 1;
  std::string text;
  std::string word_json;  // judged characters
  std::string title;
  std::string audio;
  int score = 0;
  bool read_well = false;
  std::string today;  // YYYY-MM-DD
  std::int64_t now = 0;
};

// Files one judged reading of an entry into the error book (inserts, updates
// its schedule, or removes it after its second correct day).
void file_reading(Database& db, const Reading& r);

// Adds one judged character to the learner's tallies of `tone` (1–4) on `day`.
void tally_tone(Database& db, std::int64_t user, const std::string& day, int tone, bool correct);

// Per-tone accuracy over the days from `first_day` to `last_day` (inclusive):
// {tones: [{tone, name, judged, correct, accuracy, series: [{date, judged, accuracy}]}], weakest, days}.
Json tone_accuracy(Database& db, std::int64_t user, const std::string& first_day, const std::string& last_day);

}  // namespace kelvox::backend
