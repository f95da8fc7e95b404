/*
 * Checks whether a TCP connection to a numeric address and port can be made within a time-out,
 * without sending anything. Winsock is started once, the address is parsed, and a non-blocking
 * socket is connected while select waits for it to become writable or to fail. Every outcome ends
 * up as error text in a TcpProbe: it is empty on success, holds the caller's time-out text when
 * time runs out, and otherwise holds the system's text for the error.
 */
#include "platform/windows/winsock_probe.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

#include "core/app_paths.hpp"

namespace kelvox::platform::windows {
namespace {

// Winsock is started once for the process and left running.
bool winsock_ready() {
  // A function-local static is initialised only once, even with several threads; a failed start is
  // remembered and never retried.
  static const bool ready = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

}  // namespace

TcpProbe tcp_probe(const std::string& host, const std::string& port, std::chrono::milliseconds timeout,
                   const std::string& timed_out_text) {
  // No address was read when startup fails, so resolved stays true and the error carries the
  // reason.
  if (!winsock_ready()) return TcpProbe{true, kelvox::os_error_text(::WSAGetLastError())};
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // Only numeric hosts and ports are accepted, so no name lookup ever blocks; a host name fails
  // here.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0 || found == nullptr) {
    // A zero rc with no result reports unresolved with an empty error.
    return TcpProbe{false, rc != 0 ? kelvox::os_error_text(rc) : std::string()};
  }
  TcpProbe out;
  // Only the first address returned is tried.
  const SOCKET s = ::socket(found->ai_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    out.error = kelvox::os_error_text(::WSAGetLastError());
    ::freeaddrinfo(found);
    return out;
  }
  u_long non_blocking = 1;
  ::ioctlsocket(s, FIONBIO, &non_blocking);
  if (::connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0) {
    // WSAEWOULDBLOCK means the connect is still in progress; a connect that succeeds at once
    // leaves the error empty.
    if (const int err = ::WSAGetLastError(); err != WSAEWOULDBLOCK) {
      out.error = kelvox::os_error_text(err);
    } else {
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      // Negative time-outs clamp to zero, which makes select a poll; 1500 ms gives tv {1, 500000}.
      const long long ms = std::max<long long>(0, timeout.count());
      timeval tv{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
      // On Windows a failed non-blocking connect is reported in the exception set, and a writable
      // socket with no failure counts as connected.
      const int ready = ::select(0, nullptr, &writable, &failed, &tv);
      if (ready == 0) {
        out.error = timed_out_text;
      } else if (ready == SOCKET_ERROR) {
        out.error = kelvox::os_error_text(::WSAGetLastError());
      } else if (FD_ISSET(s, &failed)) {
        int so_error = 0;
        int len = sizeof so_error;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len);
        // When SO_ERROR reads zero, the failure is reported as a refused connection.
        out.error = kelvox::os_error_text(so_error != 0 ? so_error : WSAECONNREFUSED);
      }
    }
  }
  ::closesocket(s);  // nothing is sent
  ::freeaddrinfo(found);
  return out;
}

}  // namespace kelvox::platform::windows
