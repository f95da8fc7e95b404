// A minimal HTTP/WebSocket server on a free loopback port that hosts one
// evaluation Service, the way the backend does: WebSocket upgrades under
// /eval/ go to Service::accept, everything else under /eval/ to Service::handle.
// Used by the service tests, the latency benchmark and the browser test.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "eval_service.hpp"

namespace kelvox::evalsvc::testing {

class TestServer {
 public:
  explicit TestServer(int threads = 2);  // binds 127.0.0.1:0
  ~TestServer();

  unsigned short port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Starts serving with the service (which must outlive the server).
  void serve(Service& service);

 private:
  void accept_next();

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  Service* service_ = nullptr;
  int thread_count_;
  std::vector<std::thread> threads_;
};

}  // namespace kelvox::evalsvc::testing
