// Throw-away PostgreSQL databases for tests. The test command starts a cluster
// (postgres_cluster.sh) and names the file holding its address in
// KELVOX_TEST_POSTGRES_URL_FILE; without it, PostgreSQL tests are skipped and
// the backend runs on SQLite.
#pragma once

#include <libpq-fe.h>
#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace kelvox::backend::testing {

class TestPostgres {
 public:
  // The maintenance database's address, or "" when no cluster was started.
  static std::string server_url() {
    const char* file = std::getenv("KELVOX_TEST_POSTGRES_URL_FILE");
    if (!file || !*file) return "";
    std::ifstream in(file);
    std::string url;
    if (!(in >> url)) throw std::runtime_error(std::string("no PostgreSQL address in ") + file);
    return url;
  }
  static bool available() { return !server_url().empty(); }

  // Runs one statement on a database; throws with PostgreSQL's message.
  static void run(const std::string& url, const std::string& sql) {
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(url.c_str()), &PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn.get()));
    std::unique_ptr<PGresult, decltype(&PQclear)> res(PQexec(conn.get(), sql.c_str()), &PQclear);
    const auto st = PQresultStatus(res.get());
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) throw std::runtime_error(PQresultErrorMessage(res.get()));
  }

  // Every text value stored in every table of a database, one row per line.
  static std::string all_text(const std::string& url) {
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(url.c_str()), &PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn.get()));
    std::unique_ptr<PGresult, decltype(&PQclear)> tables(
        PQexec(conn.get(), "SELECT tablename FROM pg_tables WHERE schemaname = current_schema()"), &PQclear);
    std::string out;
    for (int i = 0; i < PQntuples(tables.get()); ++i) {
      const std::string sql =
          std::string("SELECT row_to_json(t)::text FROM \"") + PQgetvalue(tables.get(), i, 0) + "\" t";
      std::unique_ptr<PGresult, decltype(&PQclear)> rows(PQexec(conn.get(), sql.c_str()), &PQclear);
      for (int r = 0; r < PQntuples(rows.get()); ++r) out += std::string(PQgetvalue(rows.get(), r, 0)) + "\n";
    }
    return out;
  }

  // A fresh, empty database on the test cluster, dropped when this goes away.
  class Database {
   public:
    Database() : server_(server_url()) {
      if (server_.empty()) throw std::runtime_error("no PostgreSQL test cluster (KELVOX_TEST_POSTGRES_URL_FILE)");
      if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
      unsigned char raw[8];
      randombytes_buf(raw, sizeof raw);
      name_ = "kelvox_test_";
      for (unsigned char b : raw) name_ += "0123456789abcdef"[b >> 4], name_ += "0123456789abcdef"[b & 15];
      run(server_, "CREATE DATABASE " + name_);
      url_ = server_.substr(0, server_.rfind('/') + 1) + name_;
    }
    ~Database() {
      try {
        run(server_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
      } catch (...) {
      }
    }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    const std::string& url() const { return url_; }

   private:
    std::string server_, name_, url_;
  };
};

}  // namespace kelvox::backend::testing
