// Text rewrites from the portable SQL the repositories write (SQLite's
// spelling) to PostgreSQL's. Quoted strings, quoted names and comments are
// copied untouched.
#pragma once

#include <string>
#include <string_view>

namespace kelvox::backend::sql {

// A statement for PostgreSQL: "?" placeholders become "$1", "$2", ... in
// order, LIKE becomes ILIKE (SQLite's LIKE ignores case), IFNULL becomes
// COALESCE and INSERT OR IGNORE becomes INSERT ... ON CONFLICT DO NOTHING.
std::string postgres_statement(std::string_view sql);

// Schema statements: INTEGER PRIMARY KEY AUTOINCREMENT becomes an identity
// column, INTEGER becomes BIGINT (SQLite integers are 64-bit) and REAL becomes
// DOUBLE PRECISION (SQLite reals are 8-byte floats).
std::string postgres_schema(std::string_view ddl);

// The table an INSERT statement writes to (lower case), or "" for any other
// statement; used to answer the new row's id.
std::string insert_target(std::string_view sql);

// True when the statement already answers rows (SELECT, WITH, ... RETURNING).
bool has_returning(std::string_view sql);

}  // namespace kelvox::backend::sql
