/*
 * Runs the HTTP front end on Boost.Beast. Server::run accepts connections on io_context threads,
 * admits each under overall and per-address caps, and starts a Session that reads one request at a
 * time. Finished requests go to the worker pool or a bounded WorkLane, where respond routes them
 * to the eval service or handle_request. The reply is then posted back to the connection's
 * executor to be written, streamed from a file or sent before closing. Uploads to /storage/upload
 * are fed to UploadReceiver in chunks, and AddressBlock, client_key, client_of and host_allowed
 * decide who a client is and which hosts are served.
 */
#include "http/server.hpp"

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

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "api/accounts.hpp"
#include "http/frontend.hpp"
#include "objects/storage_upload.hpp"

namespace kelvox::backend {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kBusyBody = R"({"code":503,"msg":"服务器繁忙，请稍后重试","data":null})";
constexpr const char* kTooLargeBody = R"({"code":413,"msg":"上传内容过大","data":null})";
constexpr const char* kWrongHostBody = R"({"code":421,"msg":"请求的主机名不正确","data":null})";
constexpr const char* kAllowHeaders =
    "Authorization, token, dealer-unique, platform, source, request-time, X-Platform, X-User-Id, Content-Type";

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

// Writes one line per answered request to stderr: method, path, status and milliseconds since
// start, which callers set when the header arrived.
void access_log(std::string_view method, std::string_view target, unsigned status,
                std::chrono::steady_clock::time_point start) {
  // The query is left out: it is the one place a client might put a secret.
  const auto path = target.substr(0, target.find('?'));
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "%.*s %.*s %u %lldms\n", static_cast<int>(method.size()), method.data(),
               static_cast<int>(path.size()), path.data(), status, static_cast<long long>(ms));
}

template <class Response>
void add_cors(Response& res, const std::string& origin) {
  // An origin refused by allowed_origin gets no CORS header, so the browser withholds the
  // response; Vary tells caches the answer depends on Origin.
  if (origin.empty() || !allowed_origin(origin)) return;
  res.set(http::field::access_control_allow_origin, origin);
  res.set(http::field::vary, "Origin");
}

// A reply whose body is a slice of a file, streamed after the header.
struct FileSlice {
  std::string path;
  std::uint64_t offset = 0, length = 0;
};

// Headers from r.headers are set after Server and Content-Type, so a same-named entry replaces
// them. The file fields are not carried over; callers take them out before converting.
http::response<http::string_body> to_beast(HttpReply&& r, unsigned version) {
  http::response<http::string_body> res{static_cast<http::status>(r.status), version};
  res.set(http::field::server, "kelvox-backend");
  if (!r.content_type.empty()) res.set(http::field::content_type, r.content_type);
  for (auto& [k, v] : r.headers) res.set(k, v);
  res.body() = std::move(r.body);
  return res;
}

// Header names are lowered so lookups by lower-case name in HttpRequest::header match. A header
// sent twice keeps only its last value, because the map entry is overwritten.
HttpRequest to_request(const http::request<http::string_body>& req, const std::string& remote) {
  HttpRequest out;
  out.remote = remote;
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

// A thread pool with a bounded queue in front of it, of which one client (an
// address, or a learner) may hold only a small share (a flood from one place
// waits behind itself).
struct WorkLane {
  asio::thread_pool pool;
  int max_waiting;
  int per_client;
  std::mutex mutex;
  int waiting = 0;
  std::unordered_map<std::string, int> by_client;
  // A thread count below 1 is raised to 1, so the pool always has a thread.
  WorkLane(int threads, int queue, int per)
      : pool(static_cast<std::size_t>(std::max(1, threads))), max_waiting(queue), per_client(per) {}

  // Admits while fewer than max_waiting jobs wait in total and this client has fewer than
  // per_client. Example: with per_client 2, a client holding 2 is refused while others still
  // enter. The operator[] lookup creates a zero entry, which is erased on refusal so refused
  // clients leave nothing behind.
  bool enter(const std::string& client) {
    std::lock_guard lock(mutex);
    int& mine = by_client[client];
    if (waiting >= max_waiting || mine >= per_client) {
      if (mine == 0) by_client.erase(client);
      return false;
    }
    ++mine;
    ++waiting;
    return true;
  }
  // Called when the job starts on the pool, not when it ends, so waiting and by_client count
  // queued jobs only.
  void leave(const std::string& client) {
    std::lock_guard lock(mutex);
    --waiting;
    if (--by_client[client] <= 0) by_client.erase(client);
  }
};

struct Server::Impl {
  App& app;
  const Routes& routes;
  evalsvc::Service* eval;
  int io_threads;
  ServerLimits limits;
  asio::io_context ioc;
  asio::thread_pool workers;
  // The password lane allows each client 4 waiting jobs; the judge lane's share comes from the
  // limits.
  WorkLane password_lane, judge_lane;
  tcp::acceptor acceptor;
  asio::signal_set signals;
  std::atomic<bool> stopping{false};
  std::optional<HostRules> hosts;

  std::mutex connections_mutex;
  int connections = 0;
  std::unordered_map<std::string, int> connections_by_address;

  Impl(App& a, const Routes& r, evalsvc::Service* e, int threads, int worker_count, ServerLimits l)
      : app(a),
        routes(r),
        eval(e),
        io_threads(threads),
        limits(l),
        ioc(threads),
        workers(static_cast<std::size_t>(worker_count)),
        password_lane(l.password_threads, l.password_queue, 4),
        judge_lane(l.judge_threads, l.judge_queue, l.judge_per_client),
        acceptor(asio::make_strand(ioc)),
        signals(ioc, SIGINT, SIGTERM) {}

  // A connecting address is a proxy when it falls in any configured block.
  bool trusted_proxy(const std::string& address) const {
    return std::any_of(limits.trusted_proxies.begin(), limits.trusted_proxies.end(),
                       [&](const AddressBlock& b) { return b.contains(address); });
  }

  // Counts a new connection; false when the client or the server is full. A
  // trusted proxy carries many clients and is held to the overall cap only.
  bool admit(const std::string& address, bool proxy) {
    std::lock_guard lock(connections_mutex);
    int& mine = connections_by_address[address];
    // The overall cap applies to everyone; a trusted proxy skips only the per-address cap. As in
    // WorkLane::enter, the zero entry made by the lookup is removed on refusal.
    if (connections >= limits.max_connections || (!proxy && mine >= limits.max_connections_per_address)) {
      if (mine == 0) connections_by_address.erase(address);
      return false;
    }
    ++mine;
    ++connections;
    return true;
  }
  void release(const std::string& address) {
    std::lock_guard lock(connections_mutex);
    --connections;
    // Must pair with a successful admit; Session's destructor is that caller.
    if (--connections_by_address[address] <= 0) connections_by_address.erase(address);
  }

  // lane_for sees only the path without the query; general requests get nullptr and go to the
  // plain worker pool.
  WorkLane* lane(std::string_view target) {
    switch (lane_for(target.substr(0, target.find('?')))) {
      case Lane::password: return &password_lane;
      case Lane::judge: return &judge_lane;
      case Lane::general: break;
    }
    return nullptr;
  }

  // The answer; a file reply's body is left in `file` to be streamed.
  http::response<http::string_body> respond(const http::request<http::string_body>& req, const std::string& remote,
                                            std::optional<FileSlice>* file = nullptr) {
    const std::string origin(req[http::field::origin]);
    // Preflight requests never reach a handler: 204 with the CORS permissions for an allowed
    // origin, 403 otherwise.
    if (req.method() == http::verb::options) {
      http::response<http::string_body> res{http::status::no_content, req.version()};
      if (!origin.empty() && allowed_origin(origin)) {
        add_cors(res, origin);
        res.set(http::field::access_control_allow_methods, "GET, POST, PUT, DELETE, PATCH, OPTIONS");
        res.set(http::field::access_control_allow_headers, kAllowHeaders);
        // Lets the browser reuse this preflight answer for 600 seconds.
        res.set(http::field::access_control_max_age, "600");
      } else {
        res.result(http::status::forbidden);
      }
      return res;
    }
    http::response<http::string_body> res;
    const std::string_view target(req.target().data(), req.target().size());
    const auto path = target.substr(0, target.find('?'));
    // Paths the eval service claims go to it; every other path goes to handle_request.
    if (eval && evalsvc::Service::owns(path)) {
      // Stored attempt audio is streamed from disk like every other file.
      if (file && (req.method() == http::verb::get || req.method() == http::verb::head)) {
        if (const auto audio = eval->audio_file_for_path(path)) {
          if (auto reply = HttpReply::from_file(audio->string(), "audio/wav")) {
            reply->headers.emplace_back("Cache-Control", "public, max-age=31536000, immutable");
            reply->headers.emplace_back("Access-Control-Allow-Origin", "*");
            reply->apply_range(sv(req[http::field::range]));
            // The slice is handed out only while the reply still names a file; otherwise its
            // string body is sent as usual.
            if (!reply->file.empty()) *file = FileSlice{reply->file, reply->file_offset, reply->file_length};
            return to_beast(std::move(*reply), req.version());
          }
        }
      }
      // An exception from the eval service becomes a JSON 500, so the worker thread carries on and
      // the client still gets an answer.
      try {
        res = eval->handle(req);
      } catch (const std::exception& ex) {
        std::fprintf(stderr, "error eval: %s\n", ex.what());
        res = to_beast(HttpReply::json(500, {{"error", "internal error"}}), req.version());
      }
    } else {
      HttpReply reply = handle_request(app, routes, to_request(req, remote));
      // The slice is taken before to_beast, which moves the reply and does not carry the file
      // fields.
      if (!reply.file.empty() && file) *file = FileSlice{reply.file, reply.file_offset, reply.file_length};
      res = to_beast(std::move(reply), req.version());
    }
    // CORS is added after both branches; the audio route above returned earlier with its own
    // wildcard origin.
    add_cors(res, origin);
    return res;
  }
};

namespace {

// One connection. Every handler runs on the socket's executor except serve, which runs on a worker
// or lane thread. Each async callback holds a shared_ptr, so the session lives until no pending
// operation refers to it.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket&& socket, Server::Impl& server, std::string peer, std::string peer_key, bool via_proxy)
      : stream_(std::move(socket)),
        server_(server),
        peer_(std::move(peer)),
        peer_key_(std::move(peer_key)),
        via_proxy_(via_proxy),
        remote_(peer_key_) {}
  // Gives back the slot taken by admit when the last reference to the session drops.
  ~Session() { server_.release(peer_key_); }
  void start() {
    asio::dispatch(stream_.get_executor(), beast::bind_front_handler(&Session::read, shared_from_this()));
  }

 private:
  void read() {
    // A fresh parser for each request, since a parser reads a single message.
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    // The real limit depends on the target; it is set once the header is in.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    // The whole header within the time: a client trickling bytes is dropped.
    stream_.expires_after(server_.limits.header_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&Session::on_header, shared_from_this()));
  }

  void on_header(beast::error_code ec, std::size_t) {
    if (ec) return close(ec);
    start_ = std::chrono::steady_clock::now();
    auto& req = parser_->get();
    // Behind a trusted proxy each request names its own client.
    remote_ = via_proxy_ ? client_of(peer_, sv(req["X-Forwarded-For"]), server_.limits.trusted_proxies) : peer_key_;
    // A Host not allowed by the rules gets 421 and the connection is closed.
    if (server_.hosts && !host_allowed(*server_.hosts, sv(req[http::field::host])))
      return refuse(http::status::misdirected_request, kWrongHostBody);
    // body_limit_for decides per target. A declared Content-Length above it is refused before any
    // body byte is read; a chunked body is stopped by the parser once it passes the limit.
    const std::size_t limit = body_limit_for(sv(req.target()));
    parser_->body_limit(limit);
    const auto length = parser_->content_length();
    if (length && *length > limit) return too_large();
    // A body must keep a minimum rate; its deadline grows with its size.
    const auto expected = length.value_or(parser_->chunked() ? limit : 0);
    stream_.expires_after(
        server_.limits.header_timeout +
        std::chrono::seconds(expected / std::max<std::size_t>(1, server_.limits.min_body_bytes_per_second)));
    // Only POST to exactly /storage/upload takes the streaming route. The header parser is moved
    // into a buffer_body parser so the header already read carries over.
    const bool upload =
        req.method() == http::verb::post && sv(req.target()).substr(0, sv(req.target()).find('?')) == "/storage/upload";
    if (upload) {
      upload_.emplace(server_.app, sv(req[http::field::content_type]));
      upload_parser_.emplace(std::move(*parser_));
      parser_.reset();
    }
    // go_on starts the body read for either route; it waits behind 100 Continue when the client
    // asked for it.
    auto go_on = [self = shared_from_this(), upload] {
      if (upload) return self->read_upload();
      http::async_read(self->stream_, self->buffer_, *self->parser_,
                       beast::bind_front_handler(&Session::on_read, self));
    };
    // head() is used because parser_ is already reset on the upload route.
    if (beast::iequals(head()[http::field::expect], "100-continue")) {
      // The client waits for this before it sends the body.
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
      // cont is captured so the interim response lives until its write completes.
      http::async_write(stream_, *cont, [self = shared_from_this(), cont, go_on](beast::error_code e, std::size_t) {
        if (e) return self->close(e);
        go_on();
      });
      return;
    }
    go_on();
  }

  // Uploads are read piece by piece into the receiver, which may refuse
  // before the rest arrives.
  void read_upload() {
    // Each read fills chunk_ from its start, and Beast lowers body.size by what it wrote;
    // on_upload takes the bytes received as chunk_.size() minus what is left.
    auto& body = upload_parser_->get().body();
    body.data = chunk_.data();
    body.size = chunk_.size();
    body.more = true;
    http::async_read(stream_, buffer_, *upload_parser_,
                     beast::bind_front_handler(&Session::on_upload, shared_from_this()));
  }

  void on_upload(beast::error_code ec, std::size_t) {
    // need_buffer only means chunk_ is full, which is the normal end of each piece.
    if (ec == http::error::need_buffer) ec = {};
    if (ec == http::error::body_limit) return too_large();
    if (ec) return close(ec);
    const std::size_t got = chunk_.size() - upload_parser_->get().body().size;
    // A reply from feed means the receiver refused; it is sent and the connection closed, with the
    // unread body drained.
    if (auto refused = upload_->feed(std::string_view(chunk_.data(), got))) return refuse_reply(std::move(*refused));
    if (!upload_parser_->is_done()) return read_upload();
    const auto& req = upload_parser_->get();
    // Once the parser has the whole body, the receiver produces the final answer.
    auto res = to_beast(upload_->finish(), req.version());
    upload_.reset();
    add_cors(res, std::string(req[http::field::origin]));
    // While stopping, keep-alive is turned off so the connection ends after this answer.
    res.keep_alive(req.keep_alive() && !server_.stopping);
    access_log(sv(req.method_string()), sv(req.target()), res.result_int(), start_);
    upload_parser_.reset();
    const bool keep = res.keep_alive();
    write(std::move(res), keep);
  }

  // The header of the current request, whichever parser holds it.
  const http::request_header<>& head() const {
    if (upload_parser_) return upload_parser_->get();
    return parser_->get();
  }

  void too_large() { refuse(http::status::payload_too_large, kTooLargeBody); }

  void refuse(http::status status, const char* body) {
    http::response<http::string_body> res{status, head().version()};
    res.set(http::field::content_type, "application/json; charset=utf-8");
    res.body() = body;
    send_and_close(std::move(res));
  }

  void refuse_reply(HttpReply reply) { send_and_close(to_beast(std::move(reply), head().version())); }

  // Answers and closes; the unread rest of the body is drained first so
  // that the client sees the answer instead of a reset connection.
  void send_and_close(http::response<http::string_body> res) {
    const auto& req = head();
    add_cors(res, std::string(req[http::field::origin]));
    res.keep_alive(false);
    access_log(sv(req.method_string()), sv(req.target()), res.result_int(), start_);
    upload_.reset();
    auto sp = std::make_shared<http::response<http::string_body>>(std::move(res));
    // Sets Content-Length from the body, so the client knows where the answer ends before the
    // close.
    sp->prepare_payload();
    http::async_write(stream_, *sp, [self = shared_from_this(), sp](beast::error_code e, std::size_t) {
      if (e) return self->close(e);
      beast::error_code ignored;
      // Closing only the send side ends the answer for the client, while reads go on for up to 5
      // seconds to absorb the rest of its body.
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      self->stream_.expires_after(std::chrono::seconds(5));
      self->drain();
    });
  }

  // Reads and discards until the client closes, an error occurs or the 5-second deadline fires;
  // close then ends the socket.
  void drain() {
    auto buf = std::make_shared<std::array<char, 16384>>();
    stream_.async_read_some(asio::buffer(*buf), [self = shared_from_this(), buf](beast::error_code e, std::size_t) {
      if (e) return self->close(e);
      self->drain();
    });
  }

  void on_read(beast::error_code ec, std::size_t) {
    // A body over the limit, found only while reading, gets the same 413 as an oversized
    // Content-Length.
    if (ec == http::error::body_limit) return too_large();
    if (ec) return close(ec);
    auto req = parser_->release();
    const std::string_view target(req.target().data(), req.target().size());
    // A WebSocket upgrade on an eval path hands the stream and request to the eval service.
    // expires_never is set because the connection leaves this session's timeouts from then on.
    if (beast::websocket::is_upgrade(req) && server_.eval &&
        evalsvc::Service::owns(target.substr(0, target.find('?')))) {
      access_log(sv(req.method_string()), sv(req.target()), 101, start_);
      stream_.expires_never();
      server_.eval->accept(std::move(stream_), std::move(req));
      return;
    }
    // Handlers may block (password hashing, judging): they run on the worker
    // pool, or in their lane, which refuses at once when too many wait.
    auto self = shared_from_this();
    WorkLane* lane = server_.lane(target);
    if (!lane) {
      asio::post(server_.workers, [self, req = std::move(req)]() mutable { self->serve(std::move(req), nullptr, ""); });
      return;
    }
    if (lane == &server_.judge_lane) {
      // Judging waits in line per learner: the session is looked up on a
      // worker (it reads the store), then the request joins the lane.
      asio::post(server_.workers, [self, lane, req = std::move(req)]() mutable {
        // The key is "learner:" plus the id when the token names a session, else the address key,
        // so one learner on several addresses shares one share of the lane.
        const auto learner = session_user(self->server_.app, request_token(req));
        self->enter_lane(std::move(req), lane, learner ? "learner:" + std::to_string(*learner) : self->remote_);
      });
      return;
    }
    // Password requests are keyed by the request's client address.
    enter_lane(std::move(req), lane, remote_);
  }

  void enter_lane(http::request<http::string_body>&& req, WorkLane* lane, const std::string& client) {
    auto self = shared_from_this();
    // A refused request is answered on the socket's executor, since enter_lane may be running on a
    // worker thread.
    if (!lane->enter(client)) {
      asio::post(stream_.get_executor(), [self, req = std::move(req)]() mutable { self->busy(req); });
      return;
    }
    asio::post(lane->pool,
               [self, lane, client, req = std::move(req)]() mutable { self->serve(std::move(req), lane, client); });
  }

  // Keeps the connection when the client asked for it, so a retry after the 1-second Retry-After
  // can reuse it.
  void busy(const http::request<http::string_body>& req) {
    http::response<http::string_body> res{http::status::service_unavailable, req.version()};
    res.set(http::field::content_type, "application/json; charset=utf-8");
    res.set(http::field::retry_after, "1");
    res.body() = kBusyBody;
    add_cors(res, std::string(req[http::field::origin]));
    res.keep_alive(req.keep_alive());
    access_log(sv(req.method_string()), sv(req.target()), 503, start_);
    const bool keep = res.keep_alive();
    write(std::move(res), keep);
  }

  void serve(http::request<http::string_body>&& req, WorkLane* lane, const std::string& client) {
    // The lane slot is freed as soon as the job starts, so the queue cap counts only waiting jobs.
    if (lane) lane->leave(client);
    std::optional<FileSlice> file;
    // Runs off the socket's executor; the stream is touched only after posting back to it.
    auto res = server_.respond(req, remote_, &file);
    res.keep_alive(req.keep_alive() && !server_.stopping);
    // File replies are logged here and streamed on the socket's executor; the path below sends
    // string bodies.
    if (file) {
      access_log(sv(req.method_string()), sv(req.target()), res.result_int(), start_);
      const bool head_only = req.method() == http::verb::head;
      asio::post(stream_.get_executor(), [self = shared_from_this(), res = std::move(res), file = std::move(*file),
                                          head_only]() mutable { self->send_file(std::move(res), file, head_only); });
      return;
    }
    res.prepare_payload();
    access_log(sv(req.method_string()), sv(req.target()), res.result_int(), start_);
    // For HEAD, prepare_payload has already set Content-Length from the full body, which is then
    // dropped, so the header still announces the GET size.
    if (req.method() == http::verb::head) res.body().clear();
    asio::post(stream_.get_executor(), [self = shared_from_this(), res = std::move(res)]() mutable {
      const bool keep = res.keep_alive();
      self->write(std::move(res), keep);
    });
  }

  // Takes the token after "Bearer " or "bearer " when something follows it, otherwise the raw
  // token header, which may be empty.
  static std::string request_token(const http::request<http::string_body>& req) {
    const std::string_view auth = sv(req[http::field::authorization]);
    if (auth.size() > 7 && (auth.substr(0, 7) == "Bearer " || auth.substr(0, 7) == "bearer "))
      return std::string(auth.substr(7));
    return std::string(req["token"]);
  }

  // A file streamed in pieces as the client takes them: memory stays one
  // piece per download, and the deadline grows with the size so that an
  // honest slow reader finishes while a stalled one is still dropped.
  struct Download {
    // sr keeps a reference to res, which is why res is declared first; the Download is only
    // reached through a shared_ptr, so that reference stays valid.
    explicit Download(http::response<http::buffer_body>&& r) : res(std::move(r)), sr(res) {}
    ~Download() {
      if (file) std::fclose(file);
    }
    http::response<http::buffer_body> res;
    http::response_serializer<http::buffer_body> sr;
    std::FILE* file = nullptr;
    std::uint64_t left = 0;
    std::array<char, 64 * 1024> piece{};
  };

  void send_file(http::response<http::string_body>&& head, const FileSlice& slice, bool head_only) {
    // Fields are copied into a buffer_body response whose Content-Length is the slice length, so a
    // HEAD answer announces the size without sending bytes.
    http::response<http::buffer_body> res{head.result(), head.version()};
    for (const auto& field : head) res.set(field.name_string(), field.value());
    res.keep_alive(head.keep_alive());
    res.content_length(slice.length);
    std::FILE* file = head_only ? nullptr : std::fopen(slice.path.c_str(), "rb");
    // The file is reopened here, because between respond and this point it may have gone or become
    // unreadable.
    if (!head_only && (!file || ::fseeko(file, static_cast<off_t>(slice.offset), SEEK_SET) != 0)) {
      if (file) std::fclose(file);
      return close({});  // vanished between the answer and now
    }
    auto d = std::make_shared<Download>(std::move(res));
    d->file = file;
    d->left = head_only ? 0 : slice.length;
    d->res.body().data = nullptr;
    // more false with no data ends the body at once, for HEAD or an empty slice.
    d->res.body().more = !head_only && slice.length > 0;
    stream_.expires_after(
        server_.limits.header_timeout +
        std::chrono::seconds(slice.length / std::max<std::size_t>(1, server_.limits.min_body_bytes_per_second)));
    http::async_write_header(stream_, d->sr,
                             [self = shared_from_this(), d, head_only](beast::error_code ec, std::size_t) {
                               if (ec) return self->close(ec);
                               if (head_only) return self->file_sent(*d);
                               self->send_piece(d);
                             });
  }

  void send_piece(const std::shared_ptr<Download>& d) {
    // Each round reads at most 64 KiB. When nothing is left, want is 0 and an empty last write
    // with more false lets the serializer finish.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(d->left, d->piece.size()));
    const std::size_t got = want ? std::fread(d->piece.data(), 1, want, d->file) : 0;
    if (got < want) return close({});  // the file shrank: the announced length cannot be kept
    d->left -= got;
    d->res.body().data = got ? d->piece.data() : nullptr;
    d->res.body().size = got;
    d->res.body().more = d->left > 0;
    http::async_write(stream_, d->sr, [self = shared_from_this(), d](beast::error_code ec, std::size_t) {
      // need_buffer means the serializer used up this piece and wants the next.
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return self->close(ec);
      if (d->sr.is_done()) return self->file_sent(*d);
      self->send_piece(d);
    });
  }

  void file_sent(const Download& d) {
    // Without keep-alive the connection ends; otherwise the next request is read.
    if (!d.res.keep_alive()) return close({});
    read();
  }

  void write(http::response<http::string_body>&& res, bool keep_alive) {
    auto sp = std::make_shared<http::response<http::string_body>>(std::move(res));
    sp->prepare_payload();
    stream_.expires_after(server_.limits.header_timeout);  // a client that does not read its answer is dropped too
    http::async_write(stream_, *sp, [self = shared_from_this(), sp, keep_alive](beast::error_code ec, std::size_t) {
      if (ec) return self->close(ec);
      if (!keep_alive) return self->close({});
      // keep_alive is passed separately because res is moved into sp and the handler needs it
      // after the write.
      self->read();
    });
  }

  // Shuts down and closes the socket; the Session itself is destroyed once the handlers holding it
  // have run.
  void close(beast::error_code) {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::request_parser<http::buffer_body>> upload_parser_;
  std::optional<UploadReceiver> upload_;
  std::array<char, 64 * 1024> chunk_{};
  Server::Impl& server_;
  std::string peer_;      // the connected address
  std::string peer_key_;  // what the connection is counted under
  bool via_proxy_ = false;
  std::string remote_;  // the current request's client (throttling key)
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

namespace {
// Turns IPv4 or IPv6 text into 16 bytes, mapping IPv4 into the ::ffff:0:0/96 form so both compare
// in one space; nullopt when the text does not parse.
std::optional<std::array<unsigned char, 16>> v6_bytes(std::string_view text) {
  beast::error_code ec;
  auto a = asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  if (a.is_v4()) return asio::ip::make_address_v6(asio::ip::v4_mapped, a.to_v4()).to_bytes();
  return a.to_v6().to_bytes();
}
}  // namespace

AddressBlock AddressBlock::parse(std::string_view text) {
  const auto slash = text.find('/');
  const std::string_view addr = text.substr(0, slash);
  const auto bytes = v6_bytes(addr);
  if (!bytes) throw std::invalid_argument("not an address block: " + std::string(text));
  const bool v4 = addr.find(':') == std::string_view::npos;
  AddressBlock b;
  b.net = *bytes;
  b.prefix = 128;
  if (slash != std::string_view::npos) {
    const std::string bits(text.substr(slash + 1));
    // At most three digits, so stoi cannot overflow.
    if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string::npos)
      throw std::invalid_argument("not an address block: " + std::string(text));
    const int n = std::stoi(bits);
    if (n > (v4 ? 32 : 128)) throw std::invalid_argument("not an address block: " + std::string(text));
    b.prefix = v4 ? 96 + n : n;
  }
  // Clears the bits past the prefix so net holds only the network part; bit i is bit i%8 from the
  // top of byte i/8.
  for (int i = b.prefix; i < 128; ++i) b.net[std::size_t(i / 8)] &= static_cast<unsigned char>(~(0x80 >> (i % 8)));
  return b;
}

bool AddressBlock::contains(std::string_view address) const {
  const auto bytes = v6_bytes(address);
  if (!bytes) return false;
  // Compares the first prefix bits; prefix 0 matches every address that parses.
  for (int i = 0; i < prefix; ++i) {
    const unsigned char bit = static_cast<unsigned char>(0x80 >> (i % 8));
    if (((*bytes)[std::size_t(i / 8)] & bit) != (net[std::size_t(i / 8)] & bit)) return false;
  }
  return true;
}

// IPv4 and v4-mapped IPv6 give the dotted form. Other IPv6 is cut to its /64, so 2001:db8::1 and
// 2001:db8::2 both give "2001:db8::/64" and count as one client. Text that does not parse is
// returned unchanged.
std::string client_key(std::string_view address) {
  beast::error_code ec;
  const auto a = asio::ip::make_address(std::string(address), ec);
  if (ec) return std::string(address);
  if (a.is_v4()) return a.to_string();
  const auto v6 = a.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  auto bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::address_v6(bytes).to_string() + "/64";
}

std::string client_of(std::string_view peer, std::string_view forwarded_for,
                      const std::vector<AddressBlock>& trusted_proxies) {
  auto trusted = [&](std::string_view a) {
    return std::any_of(trusted_proxies.begin(), trusted_proxies.end(),
                       [&](const AddressBlock& b) { return b.contains(a); });
  };
  // X-Forwarded-For is read only when the direct peer is a trusted proxy.
  if (!trusted(peer)) return client_key(peer);
  // Proxies append: the rightmost entry no trusted proxy wrote is the client.
  std::string_view rest = forwarded_for;
  while (!rest.empty()) {
    const auto comma = rest.rfind(',');
    std::string_view entry = comma == std::string_view::npos ? rest : rest.substr(comma + 1);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(0, comma);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    if (!v6_bytes(entry)) return client_key(peer);  // not an address: the header cannot be trusted further
    if (!trusted(entry)) return client_key(entry);
  }
  return client_key(peer);
}

// The host is lowered, and a port is split off at the last colon only when it follows any closing
// bracket: "[::1]:8080" gives the name "[::1]" and port 8080. The port must be 1 to 5 digits.
bool host_allowed(const HostRules& rules, std::string_view host_header) {
  std::string host(host_header);
  for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto bracket = host.rfind(']');
  const auto colon = host.rfind(':');
  const bool has_port = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
  const std::string name = has_port ? host.substr(0, colon) : host;
  if (name.empty()) return false;
  if (has_port) {
    const std::string port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  }
  if (rules.allowed.contains(name)) return true;
  // A name outside the list passes only when any_ip_literal is set and it parses as an IP address,
  // with brackets removed for IPv6.
  if (!rules.any_ip_literal) return false;
  beast::error_code ec;
  const bool bracketed = name.size() > 2 && name.front() == '[' && name.back() == ']';
  (void)asio::ip::make_address(bracketed ? name.substr(1, name.size() - 2) : name, ec);
  return !ec;
}

// The socket is bound in the constructor, so a port already in use fails here; port() then reports
// the port actually bound.
Server::Server(App& app, const Routes& routes, const std::string& host, unsigned short port, int io_threads,
               int workers, ServerLimits limits)
    : impl_(std::make_unique<Impl>(app, routes, nullptr, io_threads, workers, limits)) {
  const tcp::endpoint ep{asio::ip::make_address(host), port};
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen(asio::socket_base::max_listen_connections);
}

Server::~Server() = default;

void Server::set_host_rules(HostRules rules) { impl_->hosts = std::move(rules); }

void Server::attach_eval(evalsvc::Service* eval) { impl_->eval = eval; }

unsigned short Server::port() const { return impl_->acceptor.local_endpoint().port(); }

// Posted onto the io_context so it runs on an io thread; the exchange makes repeated calls do
// nothing. Closing the acceptor stops new connections, and 300 ms later the io_context stops,
// ending run's loops whatever is still in flight.
void Server::stop() {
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
  // accept rearms itself after each connection, and after errors other than cancellation while not
  // stopping. The captures by reference stay valid because run blocks until the io_context stops.
  accept = [&] {
    im.acceptor.async_accept(asio::make_strand(im.ioc), [&](beast::error_code ec, tcp::socket socket) {
      if (ec) {
        if (!im.stopping && ec != asio::error::operation_aborted) accept();
        return;
      }
      beast::error_code ignored;
      const auto peer = socket.remote_endpoint(ignored);
      // A peer whose address cannot be read is counted under "?".
      std::string address = ignored ? std::string("?") : peer.address().to_string();
      const bool proxy = im.trusted_proxy(address);
      std::string key = client_key(address);
      // Connections are counted under client_key, so a whole IPv6 /64 shares one per-address cap.
      if (!im.admit(key, proxy)) {
        // Full: the connection is closed at once and costs nothing more.
        socket.close(ignored);
        return accept();
      }
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<Session>(std::move(socket), im, std::move(address), std::move(key), proxy)->start();
      accept();
    });
  };
  accept();
  im.signals.async_wait([this](beast::error_code ec, int) {
    if (!ec) {
      std::fprintf(stderr, "shutting down\n");
      stop();
    }
  });
  std::vector<std::thread> threads;
  // The calling thread is one of io_threads, so io_threads - 1 more are started.
  for (int i = 1; i < im.io_threads; ++i) threads.emplace_back([&] { im.ioc.run(); });
  im.ioc.run();
  for (auto& t : threads) t.join();
  // After the io loops end, the pools are joined so jobs already queued on them finish before run
  // returns.
  im.workers.join();
  im.password_lane.pool.join();
  im.judge_lane.pool.join();
}

}  // namespace kelvox::backend
