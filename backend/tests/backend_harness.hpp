// Starts the real kelvox-backend on a free loopback port with a temporary data
// folder and talks to it over HTTP (libcurl). When the test command started a
// PostgreSQL cluster (KELVOX_TEST_POSTGRES_URL_FILE), every backend gets a
// fresh database of its own on it instead of SQLite.
#pragma once

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "postgres_test_db.hpp"

namespace kelvox::backend::testing {

using Json = nlohmann::json;

struct Reply {
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
  Json json() const { return Json::parse(body, nullptr, false); }
};

inline std::filesystem::path make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kelvox-backend-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

class BackendProcess {
 public:
  static constexpr const char* kAccessKey = "AKtestAKtestAKtestAKtestAKtestAKtestAKte";
  static constexpr const char* kSecretKey = "SKtestSKtestSKtestSKtestSKtestSKtestSKte";

  // file_size_limit: the largest file the backend may write (RLIMIT_FSIZE), to
  // make a full disk; 0 leaves it unlimited.
  explicit BackendProcess(std::vector<std::string> extra = {}, long file_size_limit = 0)
      : dir_(make_temp_dir()), extra_(std::move(extra)), file_size_limit_(file_size_limit) {
    std::ofstream(dir_ / "secrets.json") << Json{
        {"storageAccessKey", kAccessKey},
        {"storageSecretKey", kSecretKey},
        {"evalAppSecret", "0123456789abcdef"}}.dump();
    if (TestPostgres::available()) {
      database_ = std::make_shared<TestPostgres::Database>();
      extra_.insert(extra_.end(), {"--database", database_->url()});
    }
    start();
  }

  // A second backend process serving the same learners: same data folder
  // (storage, outbox) and same database. Destroy it before the first.
  struct Sharing {};
  BackendProcess(Sharing, const BackendProcess& first)
      : dir_(first.dir_), owns_dir_(false), extra_(first.extra_), database_(first.database_) {
    start();
  }
  BackendProcess(const BackendProcess&) = delete;
  BackendProcess& operator=(const BackendProcess&) = delete;

  ~BackendProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (stdout_) fclose(stdout_);
    std::error_code ec;
    if (owns_dir_) std::filesystem::remove_all(dir_, ec);
  }

  bool on_postgres() const { return database_ != nullptr; }

  // Kills the process with SIGKILL: no shutdown code runs.
  void kill_now() {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // Starts the process again on the same data folder and database (a new port).
  void restart() {
    if (pid_ > 0) terminate();
    if (stdout_) fclose(stdout_);
    stdout_ = nullptr;
    start();
  }

  // Everything the store holds as bytes or text: the SQLite files, or every
  // row of every table in PostgreSQL.
  std::string stored_text() const {
    if (database_) return TestPostgres::all_text(database_->url());
    std::string out;
    for (const char* f : {"kelvox.db", "kelvox.db-wal"}) {
      std::ifstream in(data() / f, std::ios::binary);
      out.append(std::istreambuf_iterator<char>(in), {});
    }
    return out;
  }

  // SIGKILL: no chance to flush or shut down. launch() starts a fresh process on the same data.
  void crash() {
    kill_now();
    if (stdout_) fclose(stdout_);
    stdout_ = nullptr;
  }
  void launch() { start(); }

 private:
  void start() {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {KELVOX_BACKEND_BIN,
                                     "--listen",
                                     "127.0.0.1:0",
                                     "--data",
                                     (dir_ / "data").string(),
                                     "--secrets",
                                     (dir_ / "secrets.json").string()};
    args.insert(args.end(), extra_.begin(), extra_.end());
    pid_ = fork();
    if (pid_ == 0) {
      if (file_size_limit_ > 0) {
        const rlimit limit{static_cast<rlim_t>(file_size_limit_), static_cast<rlim_t>(file_size_limit_)};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      const int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0 && !std::getenv("KELVOX_TEST_VERBOSE")) dup2(devnull, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    stdout_ = fdopen(out[0], "r");
    char line[256];
    // The server prints exactly one line when it is ready.
    if (!fgets(line, sizeof line, stdout_)) throw std::runtime_error("backend did not start");
    const std::string s(line);
    const std::string prefix = "listening on http://127.0.0.1:";
    if (s.rfind(prefix, 0) != 0) throw std::runtime_error("unexpected first line: " + s);
    port_ = std::stoi(s.substr(prefix.size()));
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
  }

 public:
  // Sends SIGTERM and answers the exit status (graceful shutdown check).
  int terminate() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Still running (not exited or killed).
  bool alive() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  // The process's peak resident memory so far (VmHWM), in KiB; -1 when unknown.
  long peak_rss_kib() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
  }

  const std::string& origin() const { return origin_; }
  int port() const { return port_; }
  std::filesystem::path data() const { return dir_ / "data"; }

  Reply request(const std::string& method, const std::string& path, const std::string& body = "",
                std::vector<std::string> headers = {}, curl_mime* mime = nullptr) const {
    CURL* curl = curl_easy_init();
    Reply r;
    const std::string url = path.rfind("http", 0) == 0 ? path : origin_ + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
          static_cast<std::string*>(u)->append(p, s * n);
          return s * n;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(
        curl, CURLOPT_HEADERFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
          std::string line(p, s * n);
          const auto colon = line.find(':');
          if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            std::string value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
            (*static_cast<std::map<std::string, std::string>*>(u))[name] = value;
          }
          return s * n;
        });
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r.headers);
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    if (mime) {
      curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    } else if (!body.empty()) {
      list = curl_slist_append(list, "Content-Type: application/json");
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) throw std::runtime_error(std::string("request failed: ") + curl_easy_strerror(rc));
    return r;
  }

  // POST /pcapi<path> with a JSON body and the session token.
  Json api(const std::string& path, const Json& body = Json::object(), const std::string& token = "") const {
    std::vector<std::string> h;
    if (!token.empty()) h = {"Authorization: Bearer " + token, "token: " + token};
    Reply r = request("POST", "/pcapi" + path, body.dump(), h);
    return r.json();
  }
  Json api_get(const std::string& path_and_query, const std::string& token = "") const {
    std::vector<std::string> h;
    if (!token.empty()) h = {"Authorization: Bearer " + token};
    return request("GET", "/pcapi" + path_and_query, "", h).json();
  }

  // The last code the outbox holds for a number.
  std::string outbox_code(const std::string& mobile) const {
    std::ifstream in(data() / "outbox.log");
    std::string m, code, last;
    while (in >> m >> code)  // notices ("notice:…") are not codes
      if (m == mobile && code.find_first_not_of("0123456789") == std::string::npos) last = code;
    return last;
  }

  // Registers and signs in a learner; answers the session token.
  std::string register_and_login(const std::string& mobile, const std::string& password = "secret123") const {
    Json s = api("/pc_user/sendSms", {{"mobile", mobile}, {"event", "register"}});
    if (s["code"] != 1) throw std::runtime_error("sendSms: " + s.dump());
    Json r = api("/pc_user/register", {{"mobile", mobile}, {"captcha", outbox_code(mobile)}, {"password", password}});
    if (r["code"] != 1) throw std::runtime_error("register: " + r.dump());
    Json l = api("/pc_user/login", {{"mobile", mobile}, {"password", password}});
    if (l["code"] != 1) throw std::runtime_error("login: " + l.dump());
    return l["data"]["userInfo"]["token"].get<std::string>();
  }

 private:
  std::filesystem::path dir_;
  bool owns_dir_ = true;
  std::vector<std::string> extra_;
  std::shared_ptr<TestPostgres::Database> database_;
  long file_size_limit_ = 0;
  pid_t pid_ = -1;
  FILE* stdout_ = nullptr;
  int port_ = 0;
  std::string origin_;
};

}  // namespace kelvox::backend::testing
