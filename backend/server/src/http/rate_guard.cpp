/*
 * Implements the window counters as single SQL statements on rate_counters, one row per kind and
 * subject. Each row holds the current window start, its hits and a back-off deadline. Reads go
 * through int_of, so a missing row or a non-integer column reads as 0.
 */
#include "http/rate_guard.hpp"

namespace kelvox::backend {
namespace {
// Aligns now down to a multiple of the window: with a 60-second window, now 125 gives 120. A
// window of 0 or less puts every hit in window 0 and avoids a modulo by zero.
std::int64_t window_start(const RateCounter& c, std::int64_t now) { return c.window > 0 ? now - now % c.window : 0; }

std::int64_t int_of(const Json& row, const char* key) {
  return row.is_object() && row[key].is_number_integer() ? row[key].get<std::int64_t>() : 0;
}
}  // namespace

std::int64_t count_hit(Database& db, const RateCounter& c, const std::string& subject, std::int64_t now) {
  const auto start = window_start(c, now);
  // When the stored window differs, the upsert resets hits to 1 instead of adding to a stale
  // count; blocked_until is left as it was on update.
  db.exec(
      "INSERT INTO rate_counters(kind, subject, window_start, hits, blocked_until) VALUES (?, ?, ?, 1, 0) "
      "ON CONFLICT(kind, subject) DO UPDATE SET "
      "hits = CASE WHEN rate_counters.window_start = excluded.window_start THEN rate_counters.hits + 1 ELSE 1 END, "
      "window_start = excluded.window_start",
      {std::string(c.kind), subject, start});
  // Read back by kind and subject only, so the answer comes from the row just written, whatever
  // its window.
  return int_of(
      db.query_one("SELECT hits FROM rate_counters WHERE kind = ? AND subject = ?", {std::string(c.kind), subject}),
      "hits");
}

std::int64_t hits_in_window(Database& db, const RateCounter& c, const std::string& subject, std::int64_t now) {
  // The window_start filter makes a row from an older window read as 0 without changing it.
  return int_of(db.query_one("SELECT hits FROM rate_counters WHERE kind = ? AND subject = ? AND window_start = ?",
                             {std::string(c.kind), subject, window_start(c, now)}),
                "hits");
}

void forgive_hit(Database& db, const RateCounter& c, const std::string& subject) {
  // hits > 0 keeps the count from going below zero; with no row nothing happens.
  db.exec("UPDATE rate_counters SET hits = hits - 1 WHERE kind = ? AND subject = ? AND hits > 0",
          {std::string(c.kind), subject});
}

void clear_counter(Database& db, const RateCounter& c, const std::string& subject) {
  db.exec("DELETE FROM rate_counters WHERE kind = ? AND subject = ?", {std::string(c.kind), subject});
}

std::int64_t blocked_until(Database& db, const RateCounter& c, const std::string& subject) {
  return int_of(db.query_one("SELECT blocked_until FROM rate_counters WHERE kind = ? AND subject = ?",
                             {std::string(c.kind), subject}),
                "blocked_until");
}

void block_until(Database& db, const RateCounter& c, const std::string& subject, std::int64_t until) {
  // Only updates an existing row: if the subject has no counter row yet, the deadline is not
  // stored.
  db.exec("UPDATE rate_counters SET blocked_until = ? WHERE kind = ? AND subject = ?",
          {until, std::string(c.kind), subject});
}

}  // namespace kelvox::backend
