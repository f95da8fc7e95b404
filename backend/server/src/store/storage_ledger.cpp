/*
 * Keeps a ledger of stored objects and of each owner's bytes per UTC day: stored_objects holds one
 * row per object key, storage_usage one running total per owner and day. charge_object and
 * refund_object each run in one transaction, so the quota check and the update of the day's total
 * happen together.
 */
#include "store/storage_ledger.hpp"

namespace kelvox::backend {

// Example: 90000 seconds is day 1.
std::int64_t ledger_day(std::int64_t unix_seconds) { return unix_seconds / 86400; }

std::int64_t stored_bytes_on_day(Database& db, std::int64_t owner, std::int64_t now) {
  const Json row =
      db.query_one("SELECT bytes FROM storage_usage WHERE user_id = ? AND day = ?", {owner, ledger_day(now)});
  // A day with no row counts as 0 bytes.
  return row.is_object() && row["bytes"].is_number_integer() ? row["bytes"].get<std::int64_t>() : 0;
}

Charge charge_object(Database& db, const std::string& key, std::int64_t owner, std::int64_t size,
                     std::int64_t daily_quota, std::int64_t now) {
  Charge result = Charge::charged;
  db.transaction([&] {
    // Reset on every run, because the transaction may run this body again and an earlier attempt's
    // outcome must not remain.
    result = Charge::charged;
    if (db.query_one("SELECT 1 AS known FROM stored_objects WHERE object_key = ?", {key}).is_object()) {
      result = Charge::already_recorded;
      return;
    }
    const std::int64_t day = ledger_day(now);
    if (owner > 0) {
      // Example: with a quota of 1000 and 900 already used, 150 bytes is refused (1050), while 100
      // bytes is allowed (exactly 1000).
      if (stored_bytes_on_day(db, owner, now) + size > daily_quota) {
        result = Charge::over_quota;
        return;
      }
      db.exec(
          "INSERT INTO storage_usage(user_id, day, bytes) VALUES (?, ?, ?) ON CONFLICT(user_id, day) DO UPDATE SET "
          "bytes = storage_usage.bytes + excluded.bytes",
          {owner, day, size});
    }
    // An owner of 0 or below is recorded as NULL and counts toward no quota.
    db.exec("INSERT INTO stored_objects(object_key, user_id, size, day, created_at) VALUES (?, ?, ?, ?, ?)",
            {key, owner > 0 ? Json(owner) : Json(nullptr), size, day, now});
  });
  return result;
}

void refund_object(Database& db, const std::string& key) {
  db.transaction([&] {
    const Json row = db.query_one("SELECT user_id, size, day FROM stored_objects WHERE object_key = ?", {key});
    if (!row.is_object()) return;
    // Only owned objects were counted, so only they are subtracted, and from the day recorded when
    // they were charged.
    if (row["user_id"].is_number_integer())
      db.exec("UPDATE storage_usage SET bytes = bytes - ? WHERE user_id = ? AND day = ?",
              {row["size"], row["user_id"], row["day"]});
    db.exec("DELETE FROM stored_objects WHERE object_key = ?", {key});
  });
}

std::optional<StoredObject> stored_object(Database& db, const std::string& key) {
  const Json row = db.query_one("SELECT user_id, size FROM stored_objects WHERE object_key = ?", {key});
  if (!row.is_object()) return std::nullopt;
  // A NULL owner reads back as 0.
  return StoredObject{row["user_id"].is_number_integer() ? row["user_id"].get<std::int64_t>() : 0,
                      row["size"].get<std::int64_t>()};
}

}  // namespace kelvox::backend
