/*
 * Serves one Service on loopback for tests. The constructor binds a free port. serve sets the
 * Service, starts the accept loop and starts a pool of threads on the shared io_context. Each
 * accepted socket gets a Connection on its own strand, which reads requests in a keep-alive loop.
 * WebSocket upgrades go to Service::accept, other owned paths to Service::handle, and anything
 * else gets 404. The destructor stops the context and joins the threads.
 */
#include "test_server.hpp"

#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace kelvox::evalsvc::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// Each async handler captures a shared_ptr to the connection, so it stays alive while a read or
// write is pending and is freed when the chain of handlers ends.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, Service& service) : stream_(std::move(socket)), service_(service) {}

  void read() {
    // Cleared so a keep-alive request does not inherit fields of the previous one; buffer_ is kept
    // because it may already hold the start of the next request.
    request_ = {};
    http::async_read(stream_, buffer_, request_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->dispatch();
    });
  }

 private:
  void dispatch() {
    const std::string_view target(request_.target().data(), request_.target().size());
    if (beast::websocket::is_upgrade(request_) && Service::owns(target)) {
      // The stream and request move into the service; no handler is queued afterwards, so this
      // Connection is released once the read handler returns.
      service_.accept(std::move(stream_), std::move(request_));
      return;
    }
    if (Service::owns(target)) {
      response_ = service_.handle(request_);
    } else {
      response_ = http::response<http::string_body>{http::status::not_found, request_.version()};
      response_.keep_alive(request_.keep_alive());
      response_.prepare_payload();
    }
    http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      // On a write error or a reply without keep-alive, only the sending side is shut down, and
      // the connection is freed when this handler returns.
      if (ec || !self->response_.keep_alive()) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      self->read();
    });
  }

  beast::tcp_stream stream_;
  Service& service_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
};

}  // namespace

TestServer::TestServer(int threads) : acceptor_(io_), thread_count_(threads) {
  // Port 0 lets the system pick a free port, which is read back below; reuse_address avoids bind
  // failures from sockets left in TIME_WAIT.
  const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
}

void TestServer::serve(Service& service) {
  service_ = &service;
  // The first accept is queued before any thread starts, so io_.run has pending work and does not
  // return at once.
  accept_next();
  for (int i = 0; i < thread_count_; ++i) threads_.emplace_back([this] { io_.run(); });
}

void TestServer::accept_next() {
  // Each socket gets its own strand, so the handlers of one connection never run at the same time,
  // even with several threads.
  acceptor_.async_accept(net::make_strand(io_), [this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;
    std::make_shared<Connection>(std::move(socket), *service_)->read();
    accept_next();
  });
}

TestServer::~TestServer() {
  // stop makes every run call return and abandons pending accepts and connections, which lets the
  // joins below finish.
  io_.stop();
  for (auto& thread : threads_) thread.join();
}

}  // namespace kelvox::evalsvc::testing
