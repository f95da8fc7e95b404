// Counters in fixed time windows, kept in the database so that every backend
// process sharing it sees the same counts (sign-in back-off, SMS caps). Each
// call is one portable upsert, atomic on its own and inside a transaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/database.hpp"

namespace kelvox::backend {

struct RateCounter {
  std::string_view kind;  // what is counted ("signin_account", …)
  std::int64_t window;    // seconds
};

// Adds one hit to the subject's current window; answers the window's hits.
std::int64_t count_hit(Database& db, const RateCounter& counter, const std::string& subject, std::int64_t now);
// The hits in the current window, without adding one.
std::int64_t hits_in_window(Database& db, const RateCounter& counter, const std::string& subject, std::int64_t now);
// Takes one hit back (a successful sign-in is not a guess).
void forgive_hit(Database& db, const RateCounter& counter, const std::string& subject);
void clear_counter(Database& db, const RateCounter& counter, const std::string& subject);
// Back-off: the subject is refused until this time (0 when free).
std::int64_t blocked_until(Database& db, const RateCounter& counter, const std::string& subject);
void block_until(Database& db, const RateCounter& counter, const std::string& subject, std::int64_t until);

}  // namespace kelvox::backend
