/*
 * Runs the Database interface on PostgreSQL through libpq. Each query or exec first translates the
 * SQLite-spelled statement; translations are cached per text, and inserts into tables with a
 * database-assigned id gain RETURNING id. The call then borrows a pooled Connection, which
 * prepares the statement under a name keyed by parameter kinds and text, and executes it. A
 * thread-local binding ties a running transaction to its connection, so the statements fn issues
 * reuse that connection instead of borrowing another. exec_script bumps a schema generation that
 * empties the translation cache and makes each connection drop its prepared statements the next
 * time it is used.
 */
#include "store/postgres_database.hpp"

#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <thread>

#include "store/sql_dialect.hpp"

namespace kelvox::backend {
namespace {

// Type ids from PostgreSQL's catalogue (pg_type.h), stable across versions.
constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700, kFloat8 = 701, kNumeric = 1700;

// The count includes the first try, so both with_connection and transaction run the work at most
// 12 times in all.
constexpr int kMaxAttempts = 12;           // serialization failures retried per transaction
// When a connection reaches this many, run drops them all with DEALLOCATE ALL and naming restarts
// from k1.
constexpr std::size_t kMaxPrepared = 512;  // prepared statements kept per connection

// sqlstate is empty when the failure came from the connection rather than a result, and
// retryable() is then false.
struct PgError : std::runtime_error {
  std::string sqlstate;
  PgError(const std::string& state, const std::string& message)
      : std::runtime_error("sql: " + message), sqlstate(state) {}
  // 40001 serialization_failure, 40P01 deadlock_detected: the work can simply run again.
  bool retryable() const { return sqlstate == "40001" || sqlstate == "40P01"; }
};

// Move-only owner of a libpq result: moving leaves the source null, so the result is cleared
// exactly once.
struct Result {
  PGresult* res = nullptr;
  explicit Result(PGresult* r) : res(r) {}
  Result(Result&& o) noexcept : res(o.res) { o.res = nullptr; }
  ~Result() { PQclear(res); }
};

// libpq messages end in a newline; this strips trailing newlines and spaces, and a null message
// gives "".
std::string trimmed_message(const char* m) {
  std::string s = m ? m : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Thread-local record of the connection a running transaction holds, per store.
struct Binding {
  // Compared by address, so two stores used on one thread keep separate bindings.
  const void* owner;
  PostgresDatabase::Connection* connection;
};
// transaction pushes an entry before BEGIN and pops it when it finishes; bound() scans it for this
// store.
thread_local std::vector<Binding> bindings;

// Results come back in text format, and this converts one cell by its column type so that rows
// have the same JSON shapes the SQLite store gives: integers as int64, booleans as 0 or 1, floats
// as double, anything else as the raw string.
Json cell(const PGresult* res, int row, int col) {
  if (PQgetisnull(res, row, col)) return nullptr;
  const char* v = PQgetvalue(res, row, col);
  const int len = PQgetlength(res, row, col);
  switch (PQftype(res, col)) {
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid: return static_cast<std::int64_t>(std::strtoll(v, nullptr, 10));
    case kBool:  // SQLite has no booleans: comparisons answer 0 or 1
      return static_cast<std::int64_t>(v[0] == 't' ? 1 : 0);
    case kFloat4:
    case kFloat8: return std::strtod(v, nullptr);
    case kNumeric: {  // SUM of BIGINT; SQLite answers an integer when there is no fraction
      const std::string_view s(v, static_cast<std::size_t>(len));
      // "12345" becomes the integer 12345, while "12.5" or "NaN" goes to strtod. A text of 19 or
      // more characters also goes to strtod, because it may not fit in int64.
      if (s.find_first_of(".eEN") == std::string_view::npos && len < 19)
        return static_cast<std::int64_t>(std::strtoll(v, nullptr, 10));
      return std::strtod(v, nullptr);
    }
    default: return std::string(v, static_cast<std::size_t>(len));
  }
}

// Parameters go as text with a declared type where JSON knows it; strings
// and nulls leave the type to the statement's context, as SQLite's affinity does.
struct Encoded {
  // 0 leaves the parameter's type for the server to infer.
  std::vector<Oid> types;
  std::vector<std::string> values;
  // Point into values, with nullptr marking a SQL NULL.
  std::vector<const char*> pointers;
  // One letter per parameter (n, i, f, t). It is part of the prepared-statement key, so the same
  // text with different parameter kinds is prepared separately, each with its own declared types.
  std::string signature;
};

Encoded encode(const Params& params) {
  Encoded e;
  e.types.reserve(params.size());
  e.values.reserve(params.size());
  for (const Json& p : params) {
    if (p.is_null()) {
      e.types.push_back(0);
      e.values.emplace_back();
      e.signature += 'n';
    } else if (p.is_boolean()) {
      // Booleans go as int8 "1" or "0", as the SQLite store binds them.
      e.types.push_back(kInt8);
      e.values.push_back(p.get<bool>() ? "1" : "0");
      e.signature += 'i';
    } else if (p.is_number_integer()) {
      e.types.push_back(kInt8);
      e.values.push_back(p.dump());
      e.signature += 'i';
    } else if (p.is_number()) {
      char buf[40];
      // %.17g keeps enough digits for the text to read back as the same double, e.g. 0.1 gives
      // "0.10000000000000001".
      std::snprintf(buf, sizeof buf, "%.17g", p.get<double>());
      e.types.push_back(kFloat8);
      e.values.emplace_back(buf);
      e.signature += 'f';
    } else if (p.is_string()) {
      e.types.push_back(0);
      e.values.push_back(p.get<std::string>());
      e.signature += 't';
    } else {  // arrays and objects are stored as JSON text
      e.types.push_back(0);
      e.values.push_back(p.dump());
      e.signature += 't';
    }
  }
  // Filled only after every value exists, so each pointer refers to the final string.
  for (std::size_t i = 0; i < params.size(); ++i)
    e.pointers.push_back(params[i].is_null() ? nullptr : e.values[i].c_str());
  return e;
}

}  // namespace

struct PostgresDatabase::Connection {
  PGconn* conn = nullptr;
  std::unordered_map<std::string, std::string> prepared;  // signature + text -> statement name
  // Schema generation the prepared map belongs to; run compares it with the store's generation.
  std::uint64_t generation = 0;
  ~Connection() { PQfinish(conn); }

  // Reconnecting starts a new session that has no prepared statements, so the name map is emptied
  // too.
  void open(const std::string& conninfo) {
    PQfinish(conn);
    prepared.clear();
    conn = PQconnectdb(conninfo.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
      const std::string msg = trimmed_message(PQerrorMessage(conn));
      PQfinish(conn);
      conn = nullptr;
      throw std::runtime_error("cannot connect to PostgreSQL: " + msg);
    }
    PQsetClientEncoding(conn, "UTF8");
    // Server notices below warning level are not sent to this client.
    run_simple("SET client_min_messages = warning");
  }
  bool healthy() const { return conn && PQstatus(conn) == CONNECTION_OK; }

  // The SQLSTATE is read from the result; with no result, the message comes from the connection
  // and the state is empty.
  [[noreturn]] void fail(const PGresult* res) {
    const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    throw PgError(state ? state : "", trimmed_message(res ? PQresultErrorMessage(res) : PQerrorMessage(conn)));
  }

  // raw is wrapped before the status check so that the result is still cleared when fail throws.
  Result check(PGresult* raw) {
    Result r(raw);
    const auto st = PQresultStatus(raw);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) fail(raw);
    return r;
  }

  Result run_simple(const std::string& sql) { return check(PQexec(conn, sql.c_str())); }

  // Example: "SELECT * FROM t WHERE id = $1" with the parameter 5 is keyed "i\n" plus the text and
  // prepared as k1 on an empty map. Later integer calls reuse k1, while a string argument gives
  // the key "t\n..." and a second statement, k2.
  Result run(const std::string& text, const Params& params, std::uint64_t schema_generation) {
    if (generation != schema_generation) {
      // DEALLOCATE is only sent when there is something to drop, saving a round trip.
      if (!prepared.empty()) run_simple("DEALLOCATE ALL");
      prepared.clear();
      generation = schema_generation;
    }
    const Encoded e = encode(params);
    const std::string key = e.signature + '\n' + text;
    auto it = prepared.find(key);
    if (it == prepared.end()) {
      if (prepared.size() >= kMaxPrepared) {
        run_simple("DEALLOCATE ALL");
        prepared.clear();
      }
      // Names come from the map size. The map only ever empties as a whole, after a DEALLOCATE ALL
      // or on reconnect, so names stay unique within a session.
      const std::string name = "k" + std::to_string(prepared.size() + 1);
      check(PQprepare(conn, name.c_str(), text.c_str(), static_cast<int>(e.types.size()), e.types.data()));
      it = prepared.emplace(key, name).first;
    }
    // Parameters are sent as text and the result is requested in text format, which is what cell
    // parses.
    return check(PQexecPrepared(conn, it->second.c_str(), static_cast<int>(e.pointers.size()), e.pointers.data(),
                                nullptr, nullptr, 0));
  }
};

// The pool gets at least 2 connections (0 becomes 2), because exclusive keeps one connection for
// its lock while fn's statements need another.
PostgresDatabase::PostgresDatabase(std::string conninfo, int pool_size)
    : conninfo_(std::move(conninfo)), pool_size_(static_cast<std::size_t>(std::max(2, pool_size))) {
  auto first = std::make_unique<Connection>();
  first->open(conninfo_);
  idle_.push_back(first.get());
  all_.push_back(std::move(first));
}

PostgresDatabase::~PostgresDatabase() = default;

PostgresDatabase::Connection* PostgresDatabase::bound() const {
  for (const auto& b : bindings)
    if (b.owner == this) return b.connection;
  return nullptr;
}

// When nothing is idle and the pool is below its size, a new unopened Connection is added;
// otherwise the caller waits for a release. Opening happens outside the lock, and a failed open
// returns the connection to idle so that a later acquire tries again.
PostgresDatabase::Connection* PostgresDatabase::acquire() {
  Connection* c = nullptr;
  {
    std::unique_lock lock(pool_mutex_);
    if (idle_.empty() && all_.size() < pool_size_) {
      all_.push_back(std::make_unique<Connection>());
      c = all_.back().get();
    } else {
      pool_free_.wait(lock, [&] { return !idle_.empty(); });
      c = idle_.back();
      idle_.pop_back();
    }
  }
  if (!c->healthy()) {  // new, or lost (server restart): reconnect
    try {
      c->open(conninfo_);
    } catch (...) {
      release(c);
      throw;
    }
  }
  return c;
}

void PostgresDatabase::release(Connection* c) {
  {
    std::lock_guard lock(pool_mutex_);
    idle_.push_back(c);
  }
  // Notified after unlocking, so the woken waiter can take the mutex at once.
  pool_free_.notify_one();
}

// Translations are cached by the original text until exec_script clears the cache.
PostgresDatabase::Statement PostgresDatabase::translate(std::string_view sql) {
  const std::string key(sql);
  {
    std::lock_guard lock(translate_mutex_);
    if (auto it = translated_.find(key); it != translated_.end()) return it->second;
  }
  Statement s{sql::postgres_statement(sql), false};
  const std::string target = sql::insert_target(sql);
  // Only inserts that do not already answer rows need RETURNING id for last_id.
  if (!target.empty() && !sql::has_returning(sql)) {
    bool loaded;
    {
      std::lock_guard lock(translate_mutex_);
      loaded = identity_tables_loaded_;
    }
    // The identity-table list is loaded once per schema generation, on the first such insert. Two
    // threads may both load it, and each stores a complete list.
    if (!loaded) {
      // Asked without holding the lock (this may wait for a pooled connection);
      // inside a transaction, on its connection, which sees its own new tables.
      std::unordered_set<std::string> tables;
      Connection* c = bound();
      const bool own = c == nullptr;
      if (own) c = acquire();
      try {
        Result r = c->run_simple(
            "SELECT table_name FROM information_schema.columns WHERE table_schema = current_schema() "
            "AND column_name = 'id' AND is_identity = 'YES'");
        for (int i = 0; i < PQntuples(r.res); ++i) tables.insert(PQgetvalue(r.res, i, 0));
      } catch (...) {
        if (own) release(c);
        throw;
      }
      if (own) release(c);
      std::lock_guard lock(translate_mutex_);
      identity_tables_ = std::move(tables);
      identity_tables_loaded_ = true;
    }
    std::lock_guard lock(translate_mutex_);
    // Example: an insert into a table whose id is an identity column gets " RETURNING id"
    // appended, and exec then reads last_id from the first returned row.
    if (identity_tables_.count(target)) {
      s.text += " RETURNING id";
      s.returns_id = true;
    }
  }
  std::lock_guard lock(translate_mutex_);
  // emplace keeps an entry that another thread cached for the same text in the meantime.
  translated_.emplace(key, s);
  return s;
}

template <class F>
auto PostgresDatabase::with_connection(bool read_only, F&& f) {
  // Inside a transaction the statement runs on its connection with no retry here, because
  // transaction reruns the whole body instead.
  if (Connection* c = bound()) return f(*c);
  // A single statement commits on its own (READ COMMITTED); a deadlock victim
  // runs again. A read also runs again on a fresh connection when its pooled
  // one was found dead (the server restarted); a write does not, as it may
  // have been applied before the connection broke.
  for (int attempt = 1;; ++attempt) {
    Connection* c = acquire();
    try {
      auto out = f(*c);
      release(c);
      return out;
    } catch (const PgError& e) {
      const bool lost = !c->healthy();
      release(c);
      // A deadlock or serialization failure retries up to the limit. A read whose connection was
      // found dead retries only on attempt 1. A write on a dead connection is thrown at once.
      if (attempt >= kMaxAttempts || !(e.retryable() || (lost && read_only && attempt == 1))) throw;
    } catch (...) {
      release(c);
      throw;
    }
  }
}

std::vector<Json> PostgresDatabase::query(std::string_view sql, const Params& params) {
  const Statement s = translate(sql);
  std::uint64_t generation;
  {
    std::lock_guard lock(translate_mutex_);
    generation = schema_generation_;
  }
  // Each row becomes an object keyed by column name; a repeated column name keeps the last value.
  return with_connection(true, [&](Connection& c) {
    Result r = c.run(s.text, params, generation);
    const int rows = PQntuples(r.res), cols = PQnfields(r.res);
    std::vector<Json> out;
    out.reserve(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
      Json row = Json::object();
      for (int k = 0; k < cols; ++k) row[PQfname(r.res, k)] = cell(r.res, i, k);
      out.push_back(std::move(row));
    }
    return out;
  });
}

ExecResult PostgresDatabase::exec(std::string_view sql, const Params& params) {
  const Statement s = translate(sql);
  std::uint64_t generation;
  {
    std::lock_guard lock(translate_mutex_);
    generation = schema_generation_;
  }
  return with_connection(false, [&](Connection& c) {
    Result r = c.run(s.text, params, generation);
    ExecResult out;
    // PQcmdTuples answers "" for commands without a row count, which strtoll reads as 0.
    out.changes = std::strtoll(PQcmdTuples(r.res), nullptr, 10);
    if (s.returns_id && PQntuples(r.res) > 0) out.last_id = std::strtoll(PQgetvalue(r.res, 0, 0), nullptr, 10);
    return out;
  });
}

void PostgresDatabase::transaction(const std::function<void()>& fn) {
  if (bound()) {  // nested: part of the outer transaction
    fn();
    return;
  }
  Connection* c = acquire();
  // Bound before BEGIN, so every query and exec inside fn runs on c.
  bindings.push_back({this, c});
  auto finish = [&] {
    bindings.pop_back();
    release(c);
  };
  std::minstd_rand jitter(std::random_device{}());
  for (int attempt = 1;; ++attempt) {
    try {
      try {
        c->run_simple("BEGIN ISOLATION LEVEL SERIALIZABLE");
      } catch (const PgError&) {
        // A connection found dead at the first BEGIN is reopened once. continue still advances
        // attempt, so a second failure is thrown.
        if (c->healthy() || attempt > 1) throw;
        c->open(conninfo_);  // found dead in the pool: nothing was done yet, start over on a new one
        continue;
      }
      // A retry runs fn again from the start, so any side effect of fn outside the database
      // happens again too.
      fn();
      c->run_simple("COMMIT");
      break;
    } catch (const PgError& e) {
      // ROLLBACK only runs on a live connection, and its own outcome is ignored.
      if (c->healthy()) PQclear(PQexec(c->conn, "ROLLBACK"));
      if (e.retryable() && attempt < kMaxAttempts && c->healthy()) {
        // Back off a little, growing, so the competing transaction can finish.
        std::this_thread::sleep_for(std::chrono::microseconds(jitter() % (200u << std::min(attempt, 6))));
        continue;
      }
      finish();
      throw;
    } catch (...) {
      if (c->healthy()) PQclear(PQexec(c->conn, "ROLLBACK"));
      finish();
      throw;
    }
  }
  finish();
}

void PostgresDatabase::exec_script(std::string_view sql) {
  const std::string text = sql::postgres_schema(sql);
  with_connection(false, [&](Connection& c) {
    // The simple-query path allows several statements in one text.
    c.run_simple(text);
    return 0;
  });
  std::lock_guard lock(translate_mutex_);
  // A bumped generation makes each connection drop its prepared statements, and the cleared caches
  // let inserts into newly created identity tables gain RETURNING id.
  ++schema_generation_;
  translated_.clear();
  identity_tables_.clear();
  identity_tables_loaded_ = false;
}

void PostgresDatabase::exclusive(const std::function<void()>& fn) {
  // A session-level advisory lock on a connection set aside for it; fn's own
  // statements use the rest of the pool. The key is an arbitrary constant.
  Connection* c = acquire();
  try {
    // The call blocks until no other session holds the same key, including sessions in other
    // processes.
    c->run_simple("SELECT pg_advisory_lock(7261935014)");
  } catch (...) {
    release(c);
    throw;
  }
  try {
    fn();
  } catch (...) {
    // The unlock is skipped on a dead connection; a session-level advisory lock is released when
    // its session ends.
    if (c->healthy()) PQclear(PQexec(c->conn, "SELECT pg_advisory_unlock(7261935014)"));
    release(c);
    throw;
  }
  c->run_simple("SELECT pg_advisory_unlock(7261935014)");
  release(c);
}

}  // namespace kelvox::backend
