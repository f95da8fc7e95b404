/*
 * Gives TransferStop its libcurl side: watch() makes each socket a handle opens be created here
 * and recorded, and removed when libcurl closes it. stop() sets the flag before taking the lock,
 * and on_open checks the flag under that lock. So every socket is either refused or already in the
 * set when stop() shuts the set down. The progress callback aborts any later check.
 */
#include "net/transfer_stop.hpp"

#include <sys/socket.h>
#include <unistd.h>

namespace kelvox::net {

void TransferStop::stop() {
  stopped_ = true;
  std::lock_guard lock(mutex_);
  // Shut down, not closed: the descriptor stays libcurl's until it closes it
  // through on_close, so no number is ever reused behind its back.
  for (const curl_socket_t socket : open_) ::shutdown(socket, SHUT_RDWR);
}

void TransferStop::watch(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &TransferStop::on_open);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &TransferStop::on_close);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &TransferStop::on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
}

curl_socket_t TransferStop::on_open(void* self_ptr, curlsocktype, curl_sockaddr* address) {
  auto* self = static_cast<TransferStop*>(self_ptr);
  std::lock_guard lock(self->mutex_);
  // Returning CURL_SOCKET_BAD makes libcurl fail this connection attempt instead of opening one
  // after stop.
  if (self->stopped()) return CURL_SOCKET_BAD;
  // SOCK_CLOEXEC keeps the descriptor out of any child process started while it is open.
  const curl_socket_t socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket != CURL_SOCKET_BAD) self->open_.insert(socket);
  return socket;
}

int TransferStop::on_close(void* self_ptr, curl_socket_t socket) {
  auto* self = static_cast<TransferStop*>(self_ptr);
  std::lock_guard lock(self->mutex_);
  self->open_.erase(socket);
  return ::close(socket);
}

int TransferStop::on_progress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<TransferStop*>(self_ptr)->stopped() ? 1 : 0;
}

}  // namespace kelvox::net
