// SQLite implementation of the storage seam: one connection in WAL mode,
// serialised by a recursive mutex (transactions call query/exec re-entrantly).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "store/database.hpp"

struct sqlite3;

namespace kelvox::backend {

class SqliteDatabase final : public Database {
 public:
  explicit SqliteDatabase(const std::filesystem::path& file);
  ~SqliteDatabase() override;
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  std::vector<Json> query(std::string_view sql, const Params& params = {}) override;
  ExecResult exec(std::string_view sql, const Params& params = {}) override;
  void transaction(const std::function<void()>& fn) override;
  void exec_script(std::string_view sql) override;

 private:
  sqlite3* db_ = nullptr;
  std::recursive_mutex mutex_;
  int depth_ = 0;
};

}  // namespace kelvox::backend
