// The storage seam: a narrow SQL executor. Repositories speak portable SQL with
// "?" placeholders through it (SQLite's spelling, kept to what PostgreSQL also
// understands), so the PostgreSQL store only translates placeholders and
// schema types and maps result types. Every value reaches the engine as a
// bound parameter, never as SQL text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelvox::backend {

using Json = nlohmann::json;
// A parameter: null, boolean, integer, floating point or text (JSON scalars).
using Params = std::vector<Json>;

struct ExecResult {
  std::int64_t changes = 0;
  std::int64_t last_id = 0;
};

class Database {
 public:
  virtual ~Database() = default;
  // Rows as JSON objects keyed by column name; integers stay integers.
  virtual std::vector<Json> query(std::string_view sql, const Params& params = {}) = 0;
  virtual ExecResult exec(std::string_view sql, const Params& params = {}) = 0;
  // Runs fn inside one transaction; an exception rolls it back and propagates.
  virtual void transaction(const std::function<void()>& fn) = 0;
  // Schema statements (migrations only; never built from outside input).
  virtual void exec_script(std::string_view sql) = 0;
  // Runs fn while no other process sharing this store runs its own exclusive
  // section (start-up: migrations and seeding). One process owns a SQLite file.
  virtual void exclusive(const std::function<void()>& fn) { fn(); }

  // Convenience: the first row or a null JSON.
  Json query_one(std::string_view sql, const Params& params = {}) {
    auto rows = query(sql, params);
    return rows.empty() ? Json() : std::move(rows.front());
  }
};

}  // namespace kelvox::backend
