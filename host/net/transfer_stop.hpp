#pragma once
// Ends every transfer in flight at once when the application closes. Sockets
// libcurl opens are registered here; stop() shuts them down, which wakes a
// transfer waiting on a silent server immediately (libcurl's own progress
// check alone would notice only about a second later). The Windows build has
// no libcurl transport yet: there the flag alone is kept.
#ifndef _WIN32
#include <curl/curl.h>
#endif

#include <atomic>
#include <mutex>
#include <set>

namespace kelvox::net {

class TransferStop {
 public:
#ifdef _WIN32
  void stop() { stopped_.store(true, std::memory_order_relaxed); }
#else
  void stop();
#endif
  [[nodiscard]] bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

#ifndef _WIN32
  // Routes the handle's socket opening and closing through this registry and
  // aborts it from its progress check once stopped.
  void watch(CURL* easy);

 private:
  static curl_socket_t on_open(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int on_close(void* self, curl_socket_t socket);
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  std::mutex mutex_;
  std::set<curl_socket_t> open_;
#endif

 private:
  std::atomic<bool> stopped_{false};
};

}  // namespace kelvox::net
