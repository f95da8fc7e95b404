/*
 * Serves the evaluation service's plain-HTTP routes and admits its WebSocket sessions. Service
 * owns a shared State (token authority, audio store, attempt ledger, slot counters and worker
 * pool) that sessions can keep alive after the Service object is gone. A sweeper thread deletes
 * stored audio older than the retention period until the destructor stops it. handle() strips the
 * audio store's base path, answers CORS preflight, issues tokens from signed query parameters and
 * serves stored WAV files. accept() checks the upgrade's token and takes a session slot, then
 * hands the stream to run_session; if either step fails, it answers over HTTP and closes.
 */
#include "eval_service.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/write.hpp>

#include <fstream>
#include <iterator>

#include "protocol.hpp"
#include "service_state.hpp"
#include "session.hpp"

namespace kelvox::evalsvc {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view kTokenPath = "/token";
constexpr std::string_view kAudioPath = "/audio/";
constexpr std::size_t kWorkerThreads = 2;

// Returns -1 for a non-hex character, so percent_decoded can leave a malformed escape as it is.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // For example, "%2F" gives 2*16+15 = 47, which is '/'.
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The value of `key` in a query string ("" when absent).
std::string query_value(std::string_view query, std::string_view key) {
  // Splits the query on '&' and percent-decodes each key before comparing it. The first match
  // wins, and a key without '=' gives "", so it looks the same as an absent key.
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (percent_decoded(pair.substr(0, eq)) == key) {
      return eq == std::string_view::npos ? std::string() : percent_decoded(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

// Every HTTP reply is built here. It uses the request's HTTP version and mirrors its keep-alive,
// and prepare_payload sets Content-Length from the body. The no-store cache header can be
// overridden by a caller.
http::response<http::string_body> answer(const http::request<http::string_body>& req, http::status status,
                                         std::string_view content_type, std::string body) {
  http::response<http::string_body> res{status, req.version()};
  res.set(http::field::content_type, std::string(content_type));
  res.set(http::field::cache_control, "no-store");
  // The kit runs in pages of other origins; nothing here relies on cookies.
  res.set(http::field::access_control_allow_origin, "*");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

// Uses the status's http_status as the reply code, so kBusy gives 429, with error_body as the
// JSON.
http::response<http::string_body> refusal(const http::request<http::string_body>& req, const Status& status) {
  return answer(req, static_cast<http::status>(status.http_status), "application/json; charset=utf-8",
                error_body(status));
}

http::response<http::string_body> not_found(const http::request<http::string_body>& req) {
  return answer(req, http::status::not_found, "application/json; charset=utf-8",
                R"({"code":404,"message":"not found"})");
}

}  // namespace

// config is declared first in State, so it is initialised first and the later members can read its
// fields.
Service::State::State(Config config_in)
    : config(std::move(config_in)),
      tokens(config.app_id, config.app_secret,
             TokenAuthority::Limits{.token_ttl = config.token_ttl,
                                    .max_skew = config.token_skew,
                                    .max_tokens_per_owner = config.max_tokens_per_learner}),
      audio(config.audio_dir, config.public_base),
      attempts(config.kept_attempts, config.kept_attempt_lifetime),
      workers(kWorkerThreads) {}

// Returns a copy made under the lock, so the caller keeps a stable profile even if another thread
// replaces the entry.
std::optional<kelvox::eval::SpeakerProfile> SpeakerProfiles::find(const std::string& token) const {
  std::lock_guard lock(mutex_);
  const auto found = profiles_.find(token);
  if (found == profiles_.end()) return std::nullopt;
  return found->second;
}

void SpeakerProfiles::remember(const std::string& token, const kelvox::eval::SpeakerProfile& profile) {
  // A profile without a positive median pitch is dropped, so it never overwrites an earlier
  // measured one.
  if (profile.median_f0_hz <= 0) return;
  std::lock_guard lock(mutex_);
  // When the map is full, a new token evicts the entry with the smallest key in std::map order. An
  // existing token is updated in place without any eviction.
  if (profiles_.size() >= kMaxEntries && !profiles_.contains(token)) profiles_.erase(profiles_.begin());
  profiles_[token] = profile;
}

// The lambda captures this; the destructor joins the thread before any member is destroyed.
Service::Service(Config config) : state_(std::make_shared<State>(std::move(config))) {
  // Stored attempt audio is kept for the retention period only.
  sweeper_ = std::thread([this] {
    std::unique_lock lock(sweep_mutex_);
    // Sweeps once right away, then once per sweep_interval. The predicate ends the loop once
    // stopping_ is set, even if the notify came before the wait began. Exceptions are swallowed so
    // that one failed sweep does not end the thread.
    do {
      try {
        state_->audio.remove_older_than(state_->config.audio_retention);
      } catch (const std::exception&) {
      }
    } while (!sweep_wake_.wait_for(lock, state_->config.sweep_interval, [this] { return stopping_; }));
  });
}

// stopping_ is set under the sweeper's mutex before the notify, so the sweeper cannot miss it
// between its check and its wait.
Service::~Service() {
  {
    std::lock_guard lock(sweep_mutex_);
    stopping_ = true;
  }
  sweep_wake_.notify_all();
  sweeper_.join();
  // Sessions may outlive the service object; their evaluations must not.
  state_->workers.stop();
  state_->workers.join();
}

// Signs a token request with the service's own secret, as a client would, and passes it through
// the authority's normal checks with the current time and the given owner. Any refusal, or an
// empty secret, gives nullopt.
std::optional<Service::Token> Service::issue_signed_token(const std::string& owner) {
  if (state_->config.app_secret.empty()) return std::nullopt;
  const auto now = Clock::now();
  // The timestamp is milliseconds since the clock's epoch, written as decimal text.
  const std::string timestamp =
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
  const std::string nonce = random_hex(16);
  const TokenRequest request{state_->config.app_id, timestamp, nonce,
                             sign_token_request(state_->config.app_secret, state_->config.app_id, timestamp, nonce)};
  const auto issued = state_->tokens.issue(request, now, owner);
  if (std::holds_alternative<Status>(issued)) return std::nullopt;
  const auto& token = std::get<IssuedToken>(issued);
  return Token{token.token, token.expires_in};
}

// This is only a prefix test on the raw target; handle() still checks the audio store's base path.
bool Service::owns(std::string_view target) { return target.starts_with("/eval/"); }

http::response<http::string_body> Service::handle(const http::request<http::string_body>& req) {
  // Splits the target at its first '?'. For example, with a base of "/eval/api",
  // "/eval/api/token?appId=a" gives the route "/token" and the query "appId=a".
  const std::string_view target(req.target().data(), req.target().size());
  const auto question = target.find('?');
  const auto path = target.substr(0, question);
  const auto query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  const auto& base = state_->audio.base_path();
  if (!path.starts_with(base)) return not_found(req);
  const auto route = path.substr(base.size());

  // Preflight is answered for any route under the base, before the method check, so browsers may
  // cache the allowed methods for 600 seconds.
  if (req.method() == http::verb::options) {
    auto res = answer(req, http::status::no_content, "text/plain", "");
    res.set(http::field::access_control_allow_methods, "GET, HEAD, OPTIONS");
    res.set(http::field::access_control_max_age, "600");
    return res;
  }
  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    return answer(req, http::status::method_not_allowed, "application/json; charset=utf-8",
                  R"({"code":405,"message":"method not allowed"})");
  }

  // Missing parameters reach the authority as "" and it picks the refusal. On success the body is
  // {"code":0,"message":"ok","token":…,"expiresIn":…}, where expiresIn is the count in
  // expires_in's own unit.
  if (route == kTokenPath) {
    const TokenRequest token_request{query_value(query, "appId"), query_value(query, "timestamp"),
                                     query_value(query, "nonce"), query_value(query, "signature")};
    const auto issued = state_->tokens.issue(token_request);
    if (const auto* refused = std::get_if<Status>(&issued)) return refusal(req, *refused);
    const auto& token = std::get<IssuedToken>(issued);
    nlohmann::ordered_json body;
    body["code"] = 0;
    body["message"] = "ok";
    body["token"] = token.token;
    body["expiresIn"] = token.expires_in.count();
    return answer(req, http::status::ok, "application/json; charset=utf-8", body.dump());
  }

  if (route.starts_with(kAudioPath)) {
    // path_for_name gives nullopt for names the store rejects; an accepted file is then read whole
    // into memory.
    const auto file = state_->audio.path_for_name(route.substr(kAudioPath.size()));
    if (!file) return not_found(req);
    std::ifstream in(*file, std::ios::binary);
    if (!in) return not_found(req);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto res = answer(req, http::status::ok, "audio/wav", std::move(bytes));
    // Replaces answer's no-store with a one-year immutable cache header.
    res.set(http::field::cache_control, "public, max-age=31536000, immutable");
    // For HEAD the body is dropped, but Content-Length keeps the file size so the headers match a
    // GET.
    if (req.method() == http::verb::head) {
      const auto size = res.body().size();
      res.body().clear();
      res.content_length(size);
    }
    return res;
  }
  return not_found(req);
}

// The caps are checked and the counters raised under one lock, so two concurrent takes cannot both
// pass a cap that has one place left. An empty learner skips the per-learner cap and count. For
// example, with per_token 2, a third session on the same token gets nullptr while two are still
// open.
std::unique_ptr<SessionSlots::Slot> SessionSlots::take(const std::string& token, const std::string& learner,
                                                       Caps caps) {
  std::lock_guard lock(mutex_);
  // contains() is checked before operator[], so a refused request creates no map entries.
  const int mine = per_token_.contains(token) ? per_token_[token] : 0;
  const int learners = learner.empty() || !per_learner_.contains(learner) ? 0 : per_learner_[learner];
  if (total_ >= caps.total || mine >= caps.per_token || (!learner.empty() && learners >= caps.per_learner))
    return nullptr;
  ++per_token_[token];
  if (!learner.empty()) ++per_learner_[learner];
  ++total_;
  return std::make_unique<Slot>(*this, token, learner);
}

// Called from ~Slot. Entries are erased when they reach zero, so the maps hold only keys that
// still have open sessions.
void SessionSlots::release(const std::string& token, const std::string& learner) {
  std::lock_guard lock(mutex_);
  --total_;
  if (--per_token_[token] <= 0) per_token_.erase(token);
  if (!learner.empty() && --per_learner_[learner] <= 0) per_learner_.erase(learner);
}

namespace {
// Answers a refused upgrade over plain HTTP and closes the connection.
void refuse_upgrade(boost::beast::tcp_stream stream, const http::request<http::string_body>& upgrade,
                    const Status& status) {
  // Holding the stream and the response in a shared_ptr that the handler captures keeps both alive
  // until async_write completes.
  struct Refusal {
    boost::beast::tcp_stream stream;
    http::response<http::string_body> res;
  };
  auto r = std::make_shared<Refusal>(Refusal{std::move(stream), refusal(upgrade, status)});
  // The 5-second expiry bounds a client that never reads. The socket is shut down and closed
  // whether or not the write succeeded.
  r->res.keep_alive(false);
  r->stream.expires_after(std::chrono::seconds(5));
  http::async_write(r->stream, r->res, [r](boost::beast::error_code, std::size_t) {
    boost::beast::error_code ignored;
    r->stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    r->stream.socket().close(ignored);
  });
}
}  // namespace

// The token comes from the upgrade URL's "token" query parameter. The per-learner cap uses the
// token's owner, and on success the slot moves into the session, so it is released when the
// session is destroyed.
void Service::accept(boost::beast::tcp_stream stream, http::request<http::string_body> upgrade) {
  const std::string_view target(upgrade.target().data(), upgrade.target().size());
  const auto question = target.find('?');
  const auto token =
      query_value(question == std::string_view::npos ? std::string_view() : target.substr(question + 1), "token");
  if (token.empty() || !state_->tokens.valid(token))
    return refuse_upgrade(std::move(stream), upgrade, status::kBadToken);
  const auto& config = state_->config;
  auto slot = state_->slots.take(token, state_->tokens.owner(token),
                                 {config.max_sessions, config.max_sessions_per_token, config.max_sessions_per_learner});
  if (!slot) return refuse_upgrade(std::move(stream), upgrade, status::kBusy);
  run_session(state_, std::move(stream), std::move(upgrade), token, std::move(slot));
}

std::optional<std::filesystem::path> Service::audio_path_for(std::string_view audio_url) const {
  return state_->audio.path_for_url(audio_url);
}

// Does the same base and "/audio/" route checks as handle(), but only resolves the path and does
// not read the file.
std::optional<std::filesystem::path> Service::audio_file_for_path(std::string_view request_path) const {
  const auto& base = state_->audio.base_path();
  if (!request_path.starts_with(base)) return std::nullopt;
  const auto route = request_path.substr(base.size());
  if (!route.starts_with(kAudioPath)) return std::nullopt;
  return state_->audio.path_for_name(route.substr(kAudioPath.size()));
}

// The attempt is found only when the URL maps to a stored id and the ledger entry belongs to
// owner.
std::optional<FinishedAttempt> Service::finished_attempt(std::string_view audio_url, std::string_view owner) const {
  const auto id = state_->audio.id_for_url(audio_url);
  if (!id) return std::nullopt;
  return state_->attempts.find(*id, owner);
}

}  // namespace kelvox::evalsvc
