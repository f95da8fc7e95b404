#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (free port) for the relay and upload
// tests and benchmarks. Requests are parsed with Boost.Beast; answers are
// written byte for byte so a test can send what a strict library would
// refuse to produce (raw header bytes, delays between head and body).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kelvox::net::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first header with this name (any letter case); "" when absent.
  [[nodiscard]] std::string header(std::string_view name) const;
  [[nodiscard]] bool has_header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;  // written as given
  std::string body;
  std::chrono::milliseconds head_delay{0};  // before anything is written
  std::chrono::milliseconds body_delay{0};  // between the head and the body
  bool close = false;                       // "Connection: close", then close
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class LoopbackServer {
 public:
  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  [[nodiscard]] unsigned short port() const { return port_; }
  [[nodiscard]] std::string url(std::string_view path = "/") const;
  [[nodiscard]] std::vector<RecordedRequest> requests() const;

  // Sleeps up to `delay`, waking early when the server stops.
  void pause(std::chrono::milliseconds delay);

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  unsigned short port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::vector<RecordedRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> sessions_;
  std::thread acceptor_;
};

struct FormPart {
  std::string name;
  std::string file_name;  // empty when the part has none
  bool has_file_name = false;
  std::string content_type;  // empty when the part has none
  std::string data;
};

// Splits a multipart/form-data body by the boundary named in content_type.
std::vector<FormPart> parse_multipart(std::string_view content_type, std::string_view body);

}  // namespace kelvox::net::testing
