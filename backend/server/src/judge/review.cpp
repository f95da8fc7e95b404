/*
 * Keeps the error book's review schedule and per-tone tallies in the database. file_reading
 * inserts or resets an entry on a wrong reading, and on a correct one advances its correct-day
 * count, removing the entry at the threshold. Due days come from next_review_day, built on
 * add_days calendar arithmetic over YYYY-MM-DD strings. tally_tone accumulates daily counts per
 * tone, which tone_accuracy reads back as per-tone totals, daily series and the weakest tone.
 */
#include "judge/review.hpp"

#include <cmath>
#include <ctime>
#include <map>
#include <regex>

namespace kelvox::backend {
namespace {

// Only an exact YYYY-MM-DD shape is accepted; the time is set to noon before any arithmetic.
bool parse_date(const std::string& date, std::tm& tm) {
  static const std::regex re(R"((\d{4})-(\d{2})-(\d{2}))");
  std::smatch m;
  if (!std::regex_match(date, m, re)) return false;
  tm = {};
  tm.tm_year = std::stoi(m[1]) - 1900;
  tm.tm_mon = std::stoi(m[2]) - 1;
  tm.tm_mday = std::stoi(m[3]);
  tm.tm_hour = 12;
  return true;
}

constexpr std::array<const char*, 5> kToneNames = {"轻声", "第一声", "第二声", "第三声", "第四声"};

}  // namespace

// timegm normalises an out-of-range tm_mday, so adding days past a month's end rolls over into the
// next month or year.
std::string add_days(const std::string& date, int days) {
  std::tm tm{};
  if (!parse_date(date, tm)) return "";
  tm.tm_mday += days;
  const std::time_t t = timegm(&tm);
  std::tm out{};
  gmtime_r(&t, &out);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &out);
  return buf;
}

// Plain string comparison orders YYYY-MM-DD dates correctly. With a miss on day D and a review on
// D+2, D+1 is not after D+2 but D+3 is, so D+3 is returned. Once D+7 has passed, the entry is due
// 7 days after the review.
std::string next_review_day(const std::string& missed_day, const std::string& reviewed_day) {
  for (int k : kReviewSpacingDays) {
    const std::string due = add_days(missed_day, k);
    if (due > reviewed_day) return due;
  }
  return add_days(reviewed_day, kReviewSpacingDays.back());
}

void file_reading(Database& db, const Reading& r) {
  // A wrong reading on an existing entry clears last_correct_day and correct_days, so it starts
  // over, and it becomes due the next day, since next_review_day(today, today) is today plus 1.
  if (!r.read_well) {
    db.exec(
        "INSERT INTO error_book(user_id, category, text, word, testing_title, mine_audio, judged, score_sum, "
        "updated_at, missed_day, last_correct_day, correct_days, due_day) VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?, ?, '', 0, "
        "?) ON CONFLICT(user_id, category, text) DO UPDATE SET word = excluded.word, testing_title = "
        "excluded.testing_title, mine_audio = excluded.mine_audio, judged = error_book.judged + 1, score_sum = "
        "error_book.score_sum + excluded.score_sum, updated_at = excluded.updated_at, missed_day = "
        "excluded.missed_day, last_correct_day = '', correct_days = 0, due_day = excluded.due_day",
        {r.user, r.category, r.text, r.word_json, r.title, r.audio, r.score, r.now, r.today,
         next_review_day(r.today, r.today)});
    return;
  }
  const Json row = db.query_one(
      "SELECT id, missed_day, last_correct_day, correct_days FROM error_book WHERE user_id = ? AND category = ? AND "
      "text = ?",
      {r.user, r.category, r.text});
  if (!row.is_object()) return;  // read well and never in the book
  const std::string last_correct = row["last_correct_day"].get<std::string>();
  // A second correct reading on the same day adds nothing. A count of 1 from an earlier day plus a
  // correct reading today gives 2, which deletes the entry.
  const auto correct_days = row["correct_days"].get<std::int64_t>() + (last_correct == r.today ? 0 : 1);
  if (correct_days >= kCorrectDaysToLeave) {
    db.exec("DELETE FROM error_book WHERE id = ?", {row["id"]});
    return;
  }
  std::string missed = row["missed_day"].get<std::string>();
  if (missed.empty()) missed = r.today;  // entries filed before the schedule existed
  db.exec(
      "UPDATE error_book SET word = ?, mine_audio = ?, judged = judged + 1, score_sum = score_sum + ?, updated_at = ?, "
      "last_correct_day = ?, correct_days = ?, due_day = ? WHERE id = ?",
      {r.word_json, r.audio, r.score, r.now, r.today, correct_days, next_review_day(missed, r.today), row["id"]});
}

// Neutral (0) and out-of-range tones are not tallied.
void tally_tone(Database& db, std::int64_t user, const std::string& day, int tone, bool correct) {
  if (tone < 1 || tone > 4) return;
  db.exec(
      "INSERT INTO tone_tallies(user_id, day, tone, judged, correct) VALUES (?, ?, ?, 1, ?) ON CONFLICT(user_id, day, "
      "tone) DO UPDATE SET judged = tone_tallies.judged + 1, correct = tone_tallies.correct + excluded.correct",
      {user, day, tone, correct ? 1 : 0});
}

Json tone_accuracy(Database& db, std::int64_t user, const std::string& first_day, const std::string& last_day) {
  std::map<int, std::map<std::string, std::pair<std::int64_t, std::int64_t>>> by_tone;
  for (const auto& row : db.query(
           "SELECT day, tone, judged, correct FROM tone_tallies WHERE user_id = ? AND day >= ? AND day <= ? ORDER BY "
           "day",
           {user, first_day, last_day}))
    by_tone[static_cast<int>(row["tone"].get<std::int64_t>())][row["day"].get<std::string>()] = {
        row["judged"].get<std::int64_t>(), row["correct"].get<std::int64_t>()};
  // Rounds to one decimal: 2 correct of 3 gives round(666.67) / 10 = 66.7; no judgements give 0.
  const auto percent = [](std::int64_t correct, std::int64_t judged) {
    return judged > 0 ? std::round(static_cast<double>(correct) * 1000.0 / static_cast<double>(judged)) / 10.0 : 0.0;
  };
  Json tones = Json::array();
  Json weakest = nullptr;
  double weakest_accuracy = 101;
  for (int tone = 1; tone <= 4; ++tone) {
    std::int64_t judged = 0, correct = 0;
    Json series = Json::array();
    for (const auto& [day, tally] : by_tone[tone]) {
      judged += tally.first;
      correct += tally.second;
      series.push_back({{"date", day}, {"judged", tally.first}, {"accuracy", percent(tally.second, tally.first)}});
    }
    const double accuracy = percent(correct, judged);
    // Tones with nothing judged are never weakest, and the strict comparison leaves ties with the
    // lower tone number; weakest stays null when nothing was judged.
    if (judged > 0 && accuracy < weakest_accuracy) {
      weakest_accuracy = accuracy;
      weakest = tone;
    }
    tones.push_back({{"tone", tone},
                     {"name", kToneNames[static_cast<std::size_t>(tone)]},
                     {"judged", judged},
                     {"correct", correct},
                     {"accuracy", accuracy},
                     {"series", series}});
  }
  return {{"tones", tones}, {"weakest", weakest}, {"first_day", first_day}, {"last_day", last_day}};
}

}  // namespace kelvox::backend
