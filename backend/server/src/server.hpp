// The network layer: one port for the API, object storage, media, the update
// manifest and the evaluation service (HTTP/1.1 keep-alive and WebSocket).
#pragma once

#include <memory>
#include <string>

#include "api.hpp"

namespace kelvox::evalsvc {
class Service;
}

namespace kelvox::backend {

class Server {
 public:
  // Binds at once; port 0 lets the system choose.
  Server(App& app, const Routes& routes, const std::string& host, unsigned short port, int io_threads, int workers);
  ~Server();
  unsigned short port() const;
  // The evaluation service served under /eval/ (optional; set before run()).
  void attach_eval(kelvox::evalsvc::Service* eval);
  // Serves until SIGINT/SIGTERM or stop(); in-flight requests get a short grace period.
  void run();
  void stop();

  struct Impl;  // shared with the connection sessions

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvox::backend
