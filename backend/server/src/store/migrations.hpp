// Versioned schema: each migration runs once, in order, inside a transaction,
// and the applied version is kept in schema_version.
#pragma once

#include "store/database.hpp"

namespace kelvox::backend {

// Brings the schema to the newest version; answers the version reached.
int migrate(Database& db);
int latest_schema_version();

}  // namespace kelvox::backend
