// The network layer: one port for the API, object storage, media, the update
// manifest and the evaluation service (HTTP/1.1 keep-alive and WebSocket).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.hpp"

namespace kelvox::evalsvc {
class Service;
}

namespace kelvox::backend {

// An address block ("10.0.0.0/8", "fd00::/8", or one address).
struct AddressBlock {
  std::array<unsigned char, 16> net{};  // IPv4 as IPv4-mapped IPv6
  int prefix = 128;
  // Throws std::invalid_argument on anything else.
  static AddressBlock parse(std::string_view text);
  bool contains(std::string_view address) const;
};

// The key limits count a client under: its IPv4 address, or its IPv6 /64 (one
// subscriber's whole prefix, which it can vary at will).
std::string client_key(std::string_view address);
// The client a request comes from: the peer, or, when the peer is a trusted
// proxy, the last address of X-Forwarded-For that is not one (answered as a key).
std::string client_of(std::string_view peer, std::string_view forwarded_for,
                      const std::vector<AddressBlock>& trusted_proxies);

// What one client, or all of them, may hold of the server.
struct ServerLimits {
  int max_connections = 1024;
  int max_connections_per_address = 64;
  // A request's header must be in within this time, and a kept-alive
  // connection may wait this long for its next request (slow or idle clients).
  std::chrono::milliseconds header_timeout{10000};
  // A request body must keep up this rate after a grace period of
  // header_timeout, and so must a client reading a file it downloads.
  std::size_t min_body_bytes_per_second = 16 * 1024;
  // Password hashing and recording judgement run in their own lanes; a lane
  // answers "busy" at once when this many requests are already waiting.
  // Judging is queued per learner (per address before sign-in): each may have
  // judge_per_client requests waiting, and judge_queue may wait in all.
  int password_threads = 2, password_queue = 16;
  int judge_threads = 2, judge_queue = 64, judge_per_client = 4;
  // Reverse proxies whose X-Forwarded-For names the client; they are not held
  // to the per-address connection cap.
  std::vector<AddressBlock> trusted_proxies;
};

// Which Host headers are ours: the listen address and the public origin (so a
// name rebound to this address by another site is refused). Names only: a
// rebinding page cannot choose the name its requests carry, whatever the port.
struct HostRules {
  std::set<std::string> allowed;  // host names in lower case, IPv6 in brackets
  bool any_ip_literal = false;    // listening on every address
};
bool host_allowed(const HostRules& rules, std::string_view host_header);

class Server {
 public:
  // Binds at once; port 0 lets the system choose.
  Server(App& app, const Routes& routes, const std::string& host, unsigned short port, int io_threads, int workers,
         ServerLimits limits = {});
  // The Host headers accepted (set before run(); none set accepts every Host).
  void set_host_rules(HostRules rules);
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
