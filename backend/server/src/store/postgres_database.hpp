// PostgreSQL implementation of the storage seam, on libpq. Several backend
// processes may share one database. A small pool of connections serves the
// worker threads; a transaction keeps its connection for the thread that runs
// it, runs SERIALIZABLE and is retried from the start when PostgreSQL reports
// a serialization failure or deadlock, so check-then-write code behaves as it
// does under SQLite's single writer.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "store/database.hpp"

namespace kelvox::backend {

class PostgresDatabase final : public Database {
 public:
  // conninfo: a postgresql:// URL (or key=value list). Opens one connection at
  // once so a wrong address fails at start; the rest open when first needed.
  PostgresDatabase(std::string conninfo, int pool_size);
  ~PostgresDatabase() override;
  PostgresDatabase(const PostgresDatabase&) = delete;
  PostgresDatabase& operator=(const PostgresDatabase&) = delete;

  std::vector<Json> query(std::string_view sql, const Params& params = {}) override;
  ExecResult exec(std::string_view sql, const Params& params = {}) override;
  void transaction(const std::function<void()>& fn) override;
  void exec_script(std::string_view sql) override;
  void exclusive(const std::function<void()>& fn) override;

  struct Connection;

 private:
  struct Statement {
    std::string text;         // placeholders numbered
    bool returns_id = false;  // "RETURNING id" was added for ExecResult::last_id
  };
  Statement translate(std::string_view sql);
  Connection* acquire();
  void release(Connection* c);
  Connection* bound() const;
  template <class F>
  auto with_connection(bool read_only, F&& f);

  std::string conninfo_;
  std::size_t pool_size_;
  std::mutex pool_mutex_;
  std::condition_variable pool_free_;
  std::vector<std::unique_ptr<Connection>> all_;
  std::vector<Connection*> idle_;

  std::mutex translate_mutex_;
  bool identity_tables_loaded_ = false;
  std::unordered_set<std::string> identity_tables_;  // tables whose id the database assigns
  std::unordered_map<std::string, Statement> translated_;
  std::uint64_t schema_generation_ = 0;  // bumped by exec_script; connections drop prepared statements
};

}  // namespace kelvox::backend
