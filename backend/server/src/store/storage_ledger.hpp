// Who stored which object, and how many bytes each learner stored per day:
// the object store's ledger, kept in the database so that every backend
// process sharing it counts the same quota.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/database.hpp"

namespace kelvox::backend {

struct StoredObject {
  std::int64_t owner = 0;  // 0: stored with an operator's token, or before owners were recorded
  std::int64_t size = 0;
};

// The ledger's day of a moment (UTC days since 1970).
std::int64_t ledger_day(std::int64_t unix_seconds);

// Bytes the learner stored on the day of `now`.
std::int64_t stored_bytes_on_day(Database& db, std::int64_t owner, std::int64_t now);

enum class Charge { charged, over_quota, already_recorded };

// Records a new object of `size` bytes under `key` for `owner` (0 for none)
// and counts it into the owner's day, in one transaction: refused when the
// owner's bytes of the day would pass `daily_quota`. A key already in the
// ledger is neither recorded nor counted again.
Charge charge_object(Database& db, const std::string& key, std::int64_t owner, std::int64_t size,
                     std::int64_t daily_quota, std::int64_t now);

// Takes back a charge whose object was not stored after all.
void refund_object(Database& db, const std::string& key);

// The ledger entry of an object; nullopt for an object the ledger does not know.
std::optional<StoredObject> stored_object(Database& db, const std::string& key);

}  // namespace kelvox::backend
