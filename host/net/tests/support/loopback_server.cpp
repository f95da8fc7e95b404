/*
 * Runs a small blocking HTTP/1.1 server on the loopback address. The constructor binds a
 * kernel-chosen port and starts an accept thread. Each accepted connection gets its own session
 * thread running serve, which parses requests with Beast, records them under mutex_, asks the
 * handler for a Reply and writes the reply bytes by hand, with optional delays. The destructor
 * sets stopping_ and shuts down every open connection and the listening socket so that blocked
 * threads wake, then joins them all. pause waits on the same stop_cv_, so delays end early on
 * shutdown.
 */
#include "loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cctype>
#include <optional>
#include <stdexcept>

namespace kelvox::net::testing {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

// Compares ASCII case-insensitively. The casts to unsigned char keep std::tolower away from
// negative char values. A length mismatch returns false before any character is read, so
// "Content-Type" matches "content-type" but not "Content-Types".
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Loops because send may take fewer bytes than offered. MSG_NOSIGNAL stops a peer that has already
// closed from raising SIGPIPE. On an error or a zero return the rest of the bytes is dropped
// without any report.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

// Scans in arrival order, so with duplicate headers the first one wins. A missing header and a
// header with an empty value both give "", and has_header tells the two apart.
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return {};
}

bool RecordedRequest::has_header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return true;
  }
  return false;
}

// Port 0 lets the kernel pick a free port, and getsockname reads the chosen one back into addr.
// Because of short-circuit evaluation, a failed socket call skips bind, and any failed step throws
// before the accept thread exists.
LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 256) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("loopback server: cannot listen on 127.0.0.1");
  }
  // port_ is set before the accept thread starts, so url() is usable as soon as the constructor
  // returns.
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters. Open connections are shut down under the lock so their blocked reads fail and
// serve leaves its loop. Pauses are woken. The listener is shut down so accept returns and
// accept_loop sees stopping_.
LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stop_cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);  // wakes the blocked accept
  // The acceptor is joined before sessions_ is taken, so no new session thread can be appended
  // after the swap.
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> sessions;
  {
    std::lock_guard lock(mutex_);
    // The swap happens under the lock, but the join happens outside it, because each serve takes
    // mutex_ on its way out and would block forever on a held lock.
    sessions.swap(sessions_);
  }
  for (auto& t : sessions) t.join();
}

std::string LoopbackServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Returns a copy, so the caller can inspect it while sessions keep appending.
std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// The predicate makes the wait return at once if stopping_ is already set, and otherwise end at
// the delay or at the destructor's notify_all.
void LoopbackServer::pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  stop_cv_.wait_for(lock, delay, [this] { return stopping_; });
}

// stopping_ is checked under the lock after every accept. A connection accepted while stopping is
// closed here, because no session will ever serve it.
void LoopbackServer::accept_loop() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    // A failed accept while not stopping is simply retried.
    if (fd < 0) continue;
    // The descriptor is listed before its session starts, so the destructor can shut it down even
    // if the session is still blocked in its first read.
    open_fds_.push_back(fd);
    sessions_.emplace_back([this, fd] { serve(fd); });
  }
}

// The io_context exists only to wrap fd in a Beast socket for synchronous reads. Replies are
// written straight to the raw descriptor.
void LoopbackServer::serve(int fd) {
  boost::asio::io_context io;
  tcp::socket socket(io, tcp::v4(), fd);
  // The buffer lives across requests, because bytes read past one request belong to the next
  // pipelined one.
  beast::flat_buffer buffer;
  for (;;) {
    // A Beast parser handles a single message, so a fresh one is made for each request.
    http::request_parser<http::string_body> parser;
    // The limit is 256 MiB (268435456 bytes). A larger body makes the read fail and ends the
    // session.
    parser.body_limit(256u * 1024 * 1024);
    beast::error_code ec;
    http::read(socket, buffer, parser, ec);
    // The end of the stream, a parse error or a shutdown from the destructor all end the session
    // here.
    if (ec) break;
    const auto& req = parser.get();
    RecordedRequest recorded;
    recorded.method = std::string(req.method_string());
    recorded.target = std::string(req.target());
    for (const auto& field : req) recorded.headers.emplace_back(field.name_string(), field.value());
    recorded.body = req.body();
    {
      std::lock_guard lock(mutex_);
      // The request is stored before the handler runs, so requests() already shows it while a
      // delayed reply is still pending.
      requests_.push_back(recorded);
    }
    const Reply reply = handler_(recorded);
    if (reply.head_delay.count() > 0) pause(reply.head_delay);
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
    // Content-Length is always added after the handler's headers and taken from the body size. A
    // 12-byte body `{"hash":"h"}` gives "Content-Length: 12".
    head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (reply.close) head += "Connection: close\r\n";
    head += "\r\n";
    // With a body delay the head goes out first, then the pause, then the body. Otherwise the head
    // and body leave in one write.
    if (reply.body_delay.count() > 0) {
      write_all(fd, head);
      pause(reply.body_delay);
      write_all(fd, reply.body);
    } else {
      write_all(fd, head + reply.body);
    }
    // req.keep_alive() is true for HTTP/1.1 unless the client sent "Connection: close", so the
    // loop serves several requests on one connection.
    if (reply.close || !req.keep_alive()) break;
  }
  {
    std::lock_guard lock(mutex_);
    // The descriptor is delisted before it is shut down, so the destructor never shuts a
    // descriptor this session is about to release.
    std::erase(open_fds_, fd);
  }
  ::shutdown(fd, SHUT_RDWR);
  // The socket object closes the descriptor.
}

// Takes the rest of content_type after "boundary=" and strips one pair of surrounding quotes. It
// then walks "--boundary" delimiters: it skips the CRLF, takes the part's headers up to the blank
// line and the data up to the next "\r\n--boundary". It stops at the closing "--" or at any
// missing piece, returning the parts found so far.
std::vector<FormPart> parse_multipart(std::string_view content_type, std::string_view body) {
  std::vector<FormPart> parts;
  const size_t at = content_type.find("boundary=");
  if (at == std::string_view::npos) return parts;
  // 9 is the length of "boundary=".
  std::string boundary(content_type.substr(at + 9));
  if (!boundary.empty() && boundary.front() == '"') boundary = boundary.substr(1, boundary.size() - 2);
  const std::string delimiter = "--" + boundary;
  size_t pos = body.find(delimiter);
  while (pos != std::string_view::npos) {
    pos += delimiter.size();
    if (body.substr(pos, 2) == "--") break;  // closing delimiter
    pos += 2;                                // CRLF after the delimiter
    const size_t head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string_view::npos) break;
    const std::string_view head = body.substr(pos, head_end - pos);
    // The data ends before the CRLF that precedes the next delimiter, so that CRLF is not part of
    // the data.
    const size_t next = body.find("\r\n" + delimiter, head_end + 4);
    if (next == std::string_view::npos) break;
    FormPart part;
    // With head_end at 40 and next at 50, the data starts at 44 and is 6 bytes long.
    part.data = std::string(body.substr(head_end + 4, next - head_end - 4));
    size_t line_start = 0;
    // The comparison uses <= so that the last header line, which has no trailing CRLF, is still
    // handled. Moving past it sets line_start beyond the end and ends the loop.
    while (line_start <= head.size()) {
      size_t line_end = head.find("\r\n", line_start);
      if (line_end == std::string_view::npos) line_end = head.size();
      const std::string_view line = head.substr(line_start, line_end - line_start);
      const size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        const std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        if (iequals(name, "content-type")) part.content_type = std::string(value);
        if (iequals(name, "content-disposition")) {
          // A key only matches at the start of the value or after a space or a semicolon. In
          // `form-data; filename="a.wav"; name="f"`, the "name=\"" hit inside filename is preceded
          // by 'e' and is skipped, so quoted("name") gives "f".
          auto quoted = [&value](std::string_view key) -> std::optional<std::string> {
            const std::string needle = std::string(key) + "=\"";
            size_t k = 0;
            while ((k = value.find(needle, k)) != std::string_view::npos) {
              if (k == 0 || value[k - 1] == ' ' || value[k - 1] == ';') {
                const size_t start = k + needle.size();
                return std::string(value.substr(start, value.find('"', start) - start));
              }
              k += needle.size();
            }
            return std::nullopt;
          };
          part.name = quoted("name").value_or("");
          // has_file_name is kept separately so that filename="" can be told apart from no
          // filename at all.
          if (auto file_name = quoted("filename")) {
            part.file_name = *file_name;
            part.has_file_name = true;
          }
        }
      }
      line_start = line_end + 2;
    }
    parts.push_back(std::move(part));
    // next + 2 points at the start of the delimiter, so the loop's pos += delimiter.size() lands
    // right after it.
    pos = next + 2;
  }
  return parts;
}

}  // namespace kelvox::net::testing
