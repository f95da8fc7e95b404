/*
 * Runs the Database interface on a single SQLite handle. Each call takes a recursive mutex,
 * prepares the statement, binds the JSON parameters by kind, steps through it and finalizes it
 * through an RAII wrapper. transaction holds the mutex for the whole of fn, so other threads'
 * statements wait until it ends, and depth_ lets a nested transaction join the outer one.
 */
#include "store/sqlite_database.hpp"

#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace kelvox::backend {
namespace {

[[noreturn]] void fail(sqlite3* db, std::string_view what) {
  throw std::runtime_error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "no connection"));
}

// Finalizes on leaving scope, including when bind or step throws.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

// SQLite parameter indices start at 1. SQLITE_TRANSIENT makes SQLite copy the text, so the
// temporary string dumped in the last branch may be destroyed right after binding.
void bind_all(sqlite3* db, sqlite3_stmt* stmt, const Params& params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    const Json& p = params[i];
    int rc = SQLITE_OK;
    if (p.is_null()) {
      rc = sqlite3_bind_null(stmt, index);
    } else if (p.is_boolean()) {
      rc = sqlite3_bind_int64(stmt, index, p.get<bool>() ? 1 : 0);
    } else if (p.is_number_integer()) {
      rc = sqlite3_bind_int64(stmt, index, p.get<std::int64_t>());
    } else if (p.is_number()) {
      rc = sqlite3_bind_double(stmt, index, p.get<double>());
    } else if (p.is_string()) {
      const auto& s = p.get_ref<const std::string&>();
      rc = sqlite3_bind_text(stmt, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    } else {
      const std::string s = p.dump();  // arrays and objects are stored as JSON text
      rc = sqlite3_bind_text(stmt, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) fail(db, "bind");
  }
}

Statement prepare(sqlite3* db, std::string_view sql, const Params& params) {
  Statement s;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s.stmt, nullptr) != SQLITE_OK)
    fail(db, "prepare");
  bind_all(db, s.stmt, params);
  return s;
}

}  // namespace

SqliteDatabase::SqliteDatabase(const std::filesystem::path& file) {
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // db_ is null only when SQLite could not allocate a handle; a handle that did open is closed
    // here even on failure.
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("cannot open database " + file.string() + ": " + msg);
  }
  // Waits up to 5000 ms for a lock held by another connection before reporting busy.
  sqlite3_busy_timeout(db_, 5000);
  exec_script("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
}

SqliteDatabase::~SqliteDatabase() { sqlite3_close(db_); }

std::vector<Json> SqliteDatabase::query(std::string_view sql, const Params& params) {
  std::lock_guard lock(mutex_);
  Statement s = prepare(db_, sql, params);
  std::vector<Json> rows;
  const int columns = sqlite3_column_count(s.stmt);
  for (;;) {
    const int rc = sqlite3_step(s.stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) fail(db_, "step");
    Json row = Json::object();
    for (int c = 0; c < columns; ++c) {
      const char* name = sqlite3_column_name(s.stmt, c);
      switch (sqlite3_column_type(s.stmt, c)) {
        case SQLITE_INTEGER: row[name] = sqlite3_column_int64(s.stmt, c); break;
        case SQLITE_FLOAT: row[name] = sqlite3_column_double(s.stmt, c); break;
        case SQLITE_NULL: row[name] = nullptr; break;
        // Text and any other column type are copied byte for byte into a string, using the
        // reported length.
        default: {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.stmt, c));
          row[name] = std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(s.stmt, c)));
        }
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

ExecResult SqliteDatabase::exec(std::string_view sql, const Params& params) {
  std::lock_guard lock(mutex_);
  Statement s = prepare(db_, sql, params);
  int rc;
  // Rows a statement produces are stepped over and discarded.
  while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) fail(db_, "step");
  // The change count and last insert rowid are per connection; reading them under the mutex keeps
  // them tied to this statement.
  return {sqlite3_changes64(db_), sqlite3_last_insert_rowid(db_)};
}

void SqliteDatabase::transaction(const std::function<void()>& fn) {
  std::lock_guard lock(mutex_);
  if (depth_ > 0) {  // nested: part of the outer transaction
    fn();
    return;
  }
  // IMMEDIATE takes the write lock at BEGIN, so a later write inside fn cannot fail to upgrade.
  // depth_ rises only after BEGIN succeeds.
  exec_script("BEGIN IMMEDIATE");
  ++depth_;
  try {
    fn();
    --depth_;
    exec_script("COMMIT");
  } catch (...) {
    --depth_;
    exec_script("ROLLBACK");
    throw;
  }
}

void SqliteDatabase::exec_script(std::string_view sql) {
  std::lock_guard lock(mutex_);
  const std::string text(sql);
  char* err = nullptr;
  // sqlite3_exec runs every statement in the text, and its error message is freed after copying.
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw std::runtime_error("sql: " + msg);
  }
}

}  // namespace kelvox::backend
