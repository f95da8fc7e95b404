// Starts the real kelvox-backend on a free loopback port with a temporary data
// folder and talks to it over HTTP (libcurl).
#pragma once

#include <curl/curl.h>
#include <fcntl.h>
#include <stdlib.h>
#include <signal.h>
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
    std::ofstream(dir_ / "secrets.json") << Json{{"storageAccessKey", kAccessKey}, {"storageSecretKey", kSecretKey},
                                                   {"evalAppSecret", "0123456789abcdef"}}.dump();
    launch();
  }

  // SIGKILL: no chance to flush or shut down. launch() starts a fresh process on the same data.
  void crash() {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (stdout_) fclose(stdout_);
    stdout_ = nullptr;
  }

  void launch() {
    const auto& extra = extra_;
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {KELVOX_BACKEND_BIN, "--listen", "127.0.0.1:0", "--data", (dir_ / "data").string(),
                                     "--secrets", (dir_ / "secrets.json").string()};
    args.insert(args.end(), extra.begin(), extra.end());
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

  ~BackendProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (stdout_) fclose(stdout_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Sends SIGTERM and answers the exit status (graceful shutdown check).
  int terminate() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
      static_cast<std::string*>(u)->append(p, s * n);
      return s * n;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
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
    while (in >> m >> code)
      if (m == mobile) last = code;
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
  std::vector<std::string> extra_;
  long file_size_limit_ = 0;
  pid_t pid_ = -1;
  FILE* stdout_ = nullptr;
  int port_ = 0;
  std::string origin_;
};

}  // namespace kelvox::backend::testing
