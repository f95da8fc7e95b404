/*
 * Serves HTTP/1.1 connections, with one Session per accepted socket, each running on its own
 * strand of the shared io_context. A session reads the header, sets the body limit from the target
 * and then reads the body. A WebSocket upgrade to an evaluation-service path is handed to that
 * service; any other request is posted to the worker pool, where Impl::respond chooses the eval
 * service or the route table and adds CORS headers. The reply is posted back to the session's
 * strand and written, and then the connection either reads its next request or closes. Impl holds
 * the state sessions share, including the pools and the stopping flag that turns off keep-alive
 * during shutdown.
 */
#include "server.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <eval_service.hpp>

#include <array>
#include <atomic>
#include <limits>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "frontend.hpp"

namespace kelvox::backend {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// This deadline is set before each header read. The stream's expiry is not reset afterwards, so it
// also covers the body read that follows.
constexpr auto kReadTimeout = std::chrono::seconds(60);
// The request headers a cross-origin preflight may ask for. They are sent only when the origin
// passes allowed_origin.
constexpr const char* kAllowHeaders =
    "Authorization, token, dealer-unique, platform, source, request-time, X-Platform, X-User-Id, Content-Type";

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

// Writes "METHOD path status Nms" to stderr, timed from start. Sessions set start when the header
// arrives, so idle time before a request is not counted.
void access_log(std::string_view method, std::string_view target, unsigned status, std::chrono::steady_clock::time_point start) {
  // The query is left out: it is the one place a client might put a secret.
  const auto path = target.substr(0, target.find('?'));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "%.*s %.*s %u %lldms\n", static_cast<int>(method.size()), method.data(),
               static_cast<int>(path.size()), path.data(), status, static_cast<long long>(ms));
}

// Echoes the Origin value itself, and only when allowed_origin accepts it. Vary: Origin keeps
// shared caches from serving one origin's answer to another.
template <class Response>
void add_cors(Response& res, const std::string& origin) {
  if (origin.empty() || !allowed_origin(origin)) return;
  res.set(http::field::access_control_allow_origin, origin);
  res.set(http::field::vary, "Origin");
}

// The route's extra headers are set after Content-Type, so one of them can replace it. The numeric
// status is cast straight to beast's status enum.
http::response<http::string_body> to_beast(HttpReply&& r, unsigned version) {
  http::response<http::string_body> res{static_cast<http::status>(r.status), version};
  res.set(http::field::server, "kelvox-backend");
  if (!r.content_type.empty()) res.set(http::field::content_type, r.content_type);
  for (auto& [k, v] : r.headers) res.set(k, v);
  res.body() = std::move(r.body);
  return res;
}

// Header names are lower-cased so handlers look them up in one spelling. A repeated header keeps
// only its last value.
HttpRequest to_request(const http::request<http::string_body>& req) {
  HttpRequest out;
  out.method = std::string(req.method_string());
  out.target = std::string(req.target());
  split_target(out.target, out.path, out.query);
  for (const auto& f : req) {
    std::string name(f.name_string());
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    out.headers[name] = std::string(f.value());
  }
  out.body = req.body();
  return out;
}

}  // namespace

struct Server::Impl {
  App& app;
  const Routes& routes;
  evalsvc::Service* eval;
  int io_threads;
  asio::io_context ioc;
  asio::thread_pool workers;
  tcp::acceptor acceptor;
  asio::signal_set signals;
  std::atomic<bool> stopping{false};

  // The io_context takes the I/O thread count as its concurrency hint. The acceptor runs on a
  // strand, and signals watches SIGINT and SIGTERM from construction on.
  Impl(App& a, const Routes& r, evalsvc::Service* e, int threads, int worker_count)
      : app(a), routes(r), eval(e), io_threads(threads), ioc(threads), workers(static_cast<std::size_t>(worker_count)),
        acceptor(asio::make_strand(ioc)), signals(ioc, SIGINT, SIGTERM) {}

  http::response<http::string_body> respond(const http::request<http::string_body>& req) {
    const std::string origin(req[http::field::origin]);
    // A preflight is answered here without reaching any handler. An allowed origin gets 204 with
    // the methods and headers, cacheable for 600 seconds; otherwise the answer is 403, including
    // when there is no Origin header.
    if (req.method() == http::verb::options) {
      http::response<http::string_body> res{http::status::no_content, req.version()};
      if (!origin.empty() && allowed_origin(origin)) {
        add_cors(res, origin);
        res.set(http::field::access_control_allow_methods, "GET, POST, PUT, DELETE, PATCH, OPTIONS");
        res.set(http::field::access_control_allow_headers, kAllowHeaders);
        res.set(http::field::access_control_max_age, "600");
      } else {
        res.result(http::status::forbidden);
      }
      return res;
    }
    http::response<http::string_body> res;
    const std::string_view target(req.target().data(), req.target().size());
    // Paths the eval service claims, with the query stripped, go to it only once one is attached.
    // An exception there becomes a JSON 500 instead of escaping into the worker pool.
    if (eval && evalsvc::Service::owns(target.substr(0, target.find('?')))) {
      try {
        res = eval->handle(req);
      } catch (const std::exception& ex) {
        std::fprintf(stderr, "error eval: %s\n", ex.what());
        res = to_beast(HttpReply::json(500, {{"error", "internal error"}}), req.version());
      }
    } else {
      res = to_beast(handle_request(app, routes, to_request(req)), req.version());
    }
    // CORS headers are added to every non-preflight reply, errors included, so the browser lets
    // the page read them.
    add_cors(res, origin);
    return res;
  }
};

namespace {

// The session is kept alive by the shared_ptr each pending handler captures. When the last handler
// returns without queueing more work, the session and its socket are freed.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket&& socket, Server::Impl& server) : stream_(std::move(socket)), server_(server) {}
  void start() { asio::dispatch(stream_.get_executor(), beast::bind_front_handler(&Session::read, shared_from_this())); }

 private:
  void read() {
    // A parser handles one message, so every request gets a fresh one, with the header capped at
    // 16 KiB.
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    // The real limit depends on the target; it is set once the header is in.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(kReadTimeout);
    http::async_read_header(stream_, buffer_, *parser_, beast::bind_front_handler(&Session::on_header, shared_from_this()));
  }

  void on_header(beast::error_code ec, std::size_t) {
    if (ec) return close(ec);
    start_ = std::chrono::steady_clock::now();
    // A declared Content-Length over the limit is refused before any body byte is read. A chunked
    // body that grows past the limit surfaces instead as body_limit in on_read.
    const std::size_t limit = body_limit_for(sv(parser_->get().target()));
    parser_->body_limit(limit);
    const auto length = parser_->content_length();
    if (length && *length > limit) return too_large();
    if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
      // The client waits for this before it sends the body.
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
      http::async_write(stream_, *cont, [self = shared_from_this(), cont](beast::error_code e, std::size_t) {
        if (e) return self->close(e);
        http::async_read(self->stream_, self->buffer_, *self->parser_,
                         beast::bind_front_handler(&Session::on_read, self));
      });
      return;
    }
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Session::on_read, shared_from_this()));
  }

  // Answers 413 and closes; the unread rest of the body is drained first so
  // that the client sees the answer instead of a reset connection.
  void too_large() {
    auto& req = parser_->get();
    http::response<http::string_body> res{http::status::payload_too_large, req.version()};
    res.set(http::field::content_type, "application/json; charset=utf-8");
    res.body() = R"({"code":413,"msg":"上传内容过大","data":null})";
    add_cors(res, std::string(req[http::field::origin]));
    res.keep_alive(false);
    // Logged here, since this request never reaches the worker pool.
    access_log(sv(req.method_string()), sv(req.target()), 413, start_);
    auto sp = std::make_shared<http::response<http::string_body>>(std::move(res));
    sp->prepare_payload();
    http::async_write(stream_, *sp, [self = shared_from_this(), sp](beast::error_code e, std::size_t) {
      if (e) return self->close(e);
      beast::error_code ignored;
      // After the reply, only the sending side is shut. Reads then continue for up to 5 seconds,
      // discarding the data, until the client closes or the deadline ends the chain in close.
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      self->stream_.expires_after(std::chrono::seconds(5));
      self->drain();
    });
  }

  void drain() {
    // The buffer is shared with the handler so it lives until the read completes. Each read
    // re-arms until an error, end of stream included, stops the chain.
    auto buf = std::make_shared<std::array<char, 16384>>();
    stream_.async_read_some(asio::buffer(*buf), [self = shared_from_this(), buf](beast::error_code e, std::size_t) {
      if (e) return self->close(e);
      self->drain();
    });
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec == http::error::body_limit) return too_large();
    if (ec) return close(ec);
    // release moves the finished request out, leaving parser_ empty until read() emplaces the next
    // one.
    auto req = parser_->release();
    const std::string_view target(req.target().data(), req.target().size());
    if (beast::websocket::is_upgrade(req) && server_.eval &&
        evalsvc::Service::owns(target.substr(0, target.find('?')))) {
      access_log(sv(req.method_string()), sv(req.target()), 101, start_);
      // The upgraded stream moves to the eval service with its deadline cleared. This session then
      // has no usable stream and is freed once its handlers return.
      stream_.expires_never();
      server_.eval->accept(std::move(stream_), std::move(req));
      return;
    }
    // Handlers may block (password hashing, judging): they run on the worker pool.
    auto self = shared_from_this();
    asio::post(server_.workers, [self, req = std::move(req)]() mutable {
      auto res = self->server_.respond(req);
      // While stopping, every reply closes its connection, so keep-alive clients do not hold the
      // server past the grace period.
      res.keep_alive(req.keep_alive() && !self->server_.stopping);
      res.prepare_payload();
      access_log(sv(req.method_string()), sv(req.target()), res.result_int(), self->start_);
      // The body is cleared after prepare_payload, so a HEAD reply carries the Content-Length its
      // GET would have but no body.
      if (req.method() == http::verb::head) res.body().clear();
      // The write is posted back to the session's strand because the stream's operations are
      // serialized there, not on a worker thread.
      asio::post(self->stream_.get_executor(), [self, res = std::move(res)]() mutable {
        const bool keep = res.keep_alive();
        self->write(std::move(res), keep);
      });
    });
  }

  // Keep-alive loops back to read() for the next request on the same buffer; otherwise the
  // connection closes once the write completes.
  void write(http::response<http::string_body>&& res, bool keep_alive) {
    auto sp = std::make_shared<http::response<http::string_body>>(std::move(res));
    sp->prepare_payload();
    http::async_write(stream_, *sp, [self = shared_from_this(), sp, keep_alive](beast::error_code ec, std::size_t) {
      if (ec) return self->close(ec);
      if (!keep_alive) return self->close({});
      self->read();
    });
  }

  // The error code is not examined, so every failure path ends the same way, and shutdown or close
  // errors are ignored.
  void close(beast::error_code) {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Server::Impl& server_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

Server::Server(App& app, const Routes& routes, const std::string& host, unsigned short port, int io_threads,
               int workers)
    : impl_(std::make_unique<Impl>(app, routes, nullptr, io_threads, workers)) {
  // make_address throws for a host that is not a literal IP address, and open, bind and listen
  // throw from the constructor, for example when the port is taken. reuse_address lets a restart
  // bind while old connections on the port linger.
  const tcp::endpoint ep{asio::ip::make_address(host), port};
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen(asio::socket_base::max_listen_connections);
}

Server::~Server() = default;

// With a null pointer, eval paths, upgrades included, go to the route table.
void Server::attach_eval(evalsvc::Service* eval) { impl_->eval = eval; }

// Reports the bound port, which is how a caller learns the one the system chose for port 0.
unsigned short Server::port() const { return impl_->acceptor.local_endpoint().port(); }

void Server::stop() {
  // Runs on an I/O thread alongside the accept handlers, and exchange makes any later stop() do
  // nothing. Closing the acceptor ends accepting. After 300 ms the io_context stops and abandons
  // whatever I/O is still pending.
  asio::post(impl_->ioc, [this] {
    if (impl_->stopping.exchange(true)) return;
    beast::error_code ec;
    impl_->acceptor.close(ec);
    auto timer = std::make_shared<asio::steady_timer>(impl_->ioc, std::chrono::milliseconds(300));
    timer->async_wait([this, timer](beast::error_code) { impl_->ioc.stop(); });
  });
}

void Server::run() {
  auto& im = *impl_;
  std::function<void()> accept;
  // The lambda refers to the local accept and im by reference, which holds because run() does not
  // return before ioc.run() does. Each accepted socket gets its own strand, so one session's
  // handlers never run concurrently.
  accept = [&] {
    im.acceptor.async_accept(asio::make_strand(im.ioc), [&](beast::error_code ec, tcp::socket socket) {
      if (ec) {
        // Any accept error other than cancellation re-arms the loop unless the server is stopping.
        if (!im.stopping && ec != asio::error::operation_aborted) accept();
        return;
      }
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<Session>(std::move(socket), im)->start();
      accept();
    });
  };
  accept();
  // A signal takes the same path as stop(); a cancelled wait does nothing.
  im.signals.async_wait([this](beast::error_code ec, int) {
    if (!ec) {
      std::fprintf(stderr, "shutting down\n");
      stop();
    }
  });
  std::vector<std::thread> threads;
  // Starts io_threads - 1 extra threads, since the calling thread runs the io_context too. An
  // io_threads of 1 or less uses only the caller.
  for (int i = 1; i < im.io_threads; ++i) threads.emplace_back([&] { im.ioc.run(); });
  im.ioc.run();
  for (auto& t : threads) t.join();
  // After the I/O threads return, this waits for worker tasks already queued or running. Their
  // posts back to the stopped io_context are not run.
  im.workers.join();
}

}  // namespace kelvox::backend
