#pragma once
// The network check's TCP connect on Winsock.
#include <chrono>
#include <string>

namespace kelvox::platform::windows {

struct TcpProbe {
  bool resolved = true;  // false: the address could not be read (detail says why)
  std::string error;     // empty when the connection was made
};

// Connects to host:port (an address literal and a port number) within
// `timeout`; sends nothing. `timed_out_text` names an expired time-out.
TcpProbe tcp_probe(const std::string& host, const std::string& port, std::chrono::milliseconds timeout,
                   const std::string& timed_out_text);

}  // namespace kelvox::platform::windows
