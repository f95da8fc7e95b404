#pragma once
// Ends every transfer in flight at once when the application closes.
// With libcurl, the sockets it opens are registered here; stop() shuts them
// down, which wakes a transfer waiting on a silent server immediately
// (libcurl's own progress check alone would notice only about a second
// later). With WinHTTP, each exchange registers how to cancel it (closing its
// request handle, which ends any call waiting on it).
#ifndef _WIN32
#include <curl/curl.h>
#endif

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace kelvox::net {

class TransferStop {
 public:
  void stop();
  [[nodiscard]] bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

#ifdef _WIN32
  // Runs `cancel` under the registry's lock once stopped. False (and nothing
  // registered) when already stopped.
  bool watch(const void* key, std::function<void()> cancel);
  // Ends the watch: once it returns, that `cancel` has run or never will.
  void unwatch(const void* key);

 private:
  std::mutex mutex_;
  std::map<const void*, std::function<void()>> cancels_;
#else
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

  std::atomic<bool> stopped_{false};
};

}  // namespace kelvox::net
