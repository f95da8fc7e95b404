/*
 * Answers the system commands: the version text, a greeting, a machine description gathered
 * through the platform probe, and a timed TCP reachability check. The check splits the address
 * into host and port, resolves it without a name lookup, connects against a deadline and closes
 * the socket without sending anything. Latency is measured only for a successful connect, and
 * every outcome is the same three-field object. Windows delegates the probe to a Winsock helper;
 * elsewhere a non-blocking socket and poll do the work.
 */
#include "commands/system_commands.hpp"

#ifdef _WIN32
#include "platform/windows/winsock_probe.hpp"
#else
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>

#include "config/app_config.hpp"
#include "core/app_paths.hpp"

namespace kelvox::commands {
namespace {

constexpr std::string_view kResolveFailed = "DNS 解析失败";
constexpr std::string_view kTimedOut = "connection timed out";

// An absent latency or error becomes JSON null, so the page always sees all three keys.
nlohmann::ordered_json network_status(bool connected, std::optional<long long> latency,
                                      std::optional<std::string> error) {
  nlohmann::ordered_json out;
  out["connected"] = connected;
  out["latency"] = latency ? nlohmann::ordered_json(*latency) : nlohmann::ordered_json(nullptr);
  out["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
  return out;
}

#ifndef _WIN32
// Connects within the time-out; an empty text on success, else the reason.
std::string connect_within(const addrinfo& target, std::chrono::milliseconds timeout) {
  const int fd = ::socket(target.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return kelvox::os_error_text(errno);
  std::string error;
  if (::connect(fd, target.ai_addr, target.ai_addrlen) != 0) {
    // A non-blocking connect normally starts with EINPROGRESS; any other errno is a failure
    // reported at once.
    if (errno != EINPROGRESS) {
      error = kelvox::os_error_text(errno);
    } else {
      pollfd p{fd, POLLOUT, 0};
      const auto deadline = std::chrono::steady_clock::now() + timeout;
      int ready = 0;
      for (;;) {
        // The remaining wait is recomputed from a fixed deadline, so a poll interrupted by a
        // signal does not restart the full time-out. An overdue deadline becomes 0, which makes
        // one last poll that does not wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready < 0 && errno == EINTR) continue;
        break;
      }
      if (ready == 0) {
        error = kTimedOut;
      } else if (ready < 0) {
        error = kelvox::os_error_text(errno);
      } else {
        // Writability only says the attempt finished; SO_ERROR tells whether it connected.
        int so_error = 0;
        socklen_t len = sizeof so_error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
        if (so_error != 0) error = kelvox::os_error_text(so_error);
      }
    }
  }
  ::close(fd);  // nothing is sent
  return error;
}
#endif

}  // namespace

std::string get_app_version() { return std::string(config::kVersion); }

std::string greet(const std::string& name) { return "Hello, " + name + "! You've been greeted from C++!"; }

nlohmann::ordered_json get_system_info(platform::SystemProbe& probe) {
  const platform::OsSnapshot snap = probe.snapshot();
  const std::string version = snap.version.value_or("");
  const std::optional<std::string> edition = probe.windows_edition(version);
  // The name falls back to "Windows" when the long name is missing or empty.
  std::string os = snap.long_name && !snap.long_name->empty() ? *snap.long_name : "Windows";

  nlohmann::ordered_json out;
  out["os"] = probe.decode_console_text(os);
  out["osVersion"] = kelvox::utf8_lossy(version);
  out["computerType"] = probe.computer_type();
  out["architecture"] = "x86_64";
  out["hostname"] = probe.decode_console_text(snap.hostname.value_or(""));
  out["networkType"] = probe.network_type();
  // The key is left out, rather than set to null, when the probe reports no edition.
  if (edition) out["windowsEdition"] = *edition;
  return out;
}

nlohmann::ordered_json check_network(std::string_view address, std::chrono::milliseconds timeout) {
  // The clock is read before parsing, so the latency includes resolution as well as the connect.
  const auto started = std::chrono::steady_clock::now();
  const size_t colon = address.rfind(':');
  const std::string host(address.substr(0, colon));
  const std::string port(colon == std::string_view::npos ? "80" : address.substr(colon + 1));
#ifdef _WIN32
  const auto probe = platform::windows::tcp_probe(host, port, timeout, std::string(kTimedOut));
  if (!probe.resolved) {
    return network_status(
        false, std::nullopt,
        probe.error.empty() ? std::string(kResolveFailed) : std::string(kResolveFailed) + ": " + probe.error);
  }
  const std::string& error = probe.error;
#else
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // With the numeric flags, a host name fails here instead of being looked up.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return network_status(false, std::nullopt, std::string(kResolveFailed) + ": " + ::gai_strerror(rc));
  }
  if (found == nullptr) return network_status(false, std::nullopt, std::string(kResolveFailed));
  // Only the first address returned is tried.
  const std::string error = connect_within(*found, timeout);
  ::freeaddrinfo(found);
#endif
  if (!error.empty()) return network_status(false, std::nullopt, error);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  return network_status(true, elapsed.count(), std::nullopt);
}

}  // namespace kelvox::commands
