// The local speech-evaluation service: access tokens signed with the
// application secret, one WebSocket session per attempt, and the stored
// audio of every attempt.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <kelvox/eval/evaluator.hpp>

namespace kelvox::evalsvc {

// What the service found when it evaluated a learner's attempt: the request,
// the calibration it applied and the whole outcome. The judge of the same
// deployment takes it instead of evaluating the stored recording again.
struct FinishedAttempt {
  std::string owner;  // the learner the access token was issued to
  kelvox::eval::Request request;
  std::optional<kelvox::eval::SpeakerProfile> calibration;  // as the learner's judge applies it
  kelvox::eval::Outcome outcome;
  std::size_t samples = 0;  // 16 kHz samples of the stored recording
};

struct Config {
  std::string app_id{};
  std::string app_secret{};
  std::filesystem::path audio_dir{};
  std::string public_base{};  // e.g. "http://127.0.0.1:8787/eval"

  // Limits; the defaults suit the speech kit.
  std::chrono::seconds token_ttl{600};                            // access tokens live this long
  std::chrono::milliseconds token_skew{std::chrono::minutes(5)};  // allowed clock difference of a token request
  std::chrono::milliseconds start_timeout{10000};                 // connection → start message
  std::chrono::milliseconds idle_timeout{15000};                  // no message from the kit for this long
  std::chrono::milliseconds audio_idle_timeout{20000};            // recording, but under 0.5 s of audio in this time
  std::chrono::milliseconds session_limit{std::chrono::minutes(8)};
  std::chrono::seconds max_audio{360};           // longest recording accepted
  std::chrono::milliseconds interim_step{1000};  // of audio between interim results
  int max_sessions = 64;                         // open sessions in total
  int max_sessions_per_token = 2;                // open sessions under one access token
  int max_sessions_per_learner = 2;              // open sessions of one learner, all tokens
  std::size_t max_tokens_per_learner = 3;        // live tokens of one learner; a new one retires the oldest
  std::chrono::hours audio_retention{24 * 30};   // stored attempt audio is deleted after this
  std::chrono::milliseconds sweep_interval{std::chrono::hours(1)};  // how often old audio is looked for

  // Attempts under a learner's token (see issue_signed_token) are evaluated
  // with the calibration the learner's judge applies, asked of this hook (on
  // a worker thread), and kept for that judge for a while.
  std::function<std::optional<kelvox::eval::SpeakerProfile>(std::string_view owner)> calibration_for{};
  std::size_t kept_attempts = 256;
  std::chrono::milliseconds kept_attempt_lifetime{std::chrono::minutes(15)};
};

class Service {
 public:
  explicit Service(Config config);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Everything under "/eval/".
  static bool owns(std::string_view target);

  // Plain HTTP (access token, stored audio). Called on a server thread.
  boost::beast::http::response<boost::beast::http::string_body> handle(
      const boost::beast::http::request<boost::beast::http::string_body>& req);

  // Takes over a connection whose request is a WebSocket upgrade under /eval/;
  // runs asynchronously on the stream's executor and returns at once. The
  // access token comes in the target (".../ws?token=…") and is checked, with
  // the session caps, before the upgrade is accepted.
  void accept(boost::beast::tcp_stream stream, boost::beast::http::request<boost::beast::http::string_body> upgrade);

  // An access token for a trusted caller in the same process that holds the
  // application secret (the backend, for a signed-in learner): the request is
  // signed with the secret and passes the same checks as the kit's own.
  // `owner` names the learner the token is for ("" for none).
  struct Token {
    std::string token;
    std::chrono::seconds expires_in;
  };
  std::optional<Token> issue_signed_token(const std::string& owner = {});

  // Where an audioUrl issued by this service is stored, or nullopt when the
  // URL is not one of ours.
  std::optional<std::filesystem::path> audio_path_for(std::string_view audio_url) const;
  // The stored recording a request path ("<base>/audio/<id>.wav") names, for
  // a server that streams it from disk; nullopt for any other path.
  std::optional<std::filesystem::path> audio_file_for_path(std::string_view request_path) const;

  // The service's evaluation of the recording at an audioUrl it issued, when
  // the attempt was made under a token of `owner` and is still kept;
  // nullopt otherwise (another learner's, unknown, expired, not ours).
  std::optional<FinishedAttempt> finished_attempt(std::string_view audio_url, std::string_view owner) const;

  struct State;  // internal; shared with the sessions, which may outlive this object

 private:
  std::shared_ptr<State> state_;
  std::mutex sweep_mutex_;
  std::condition_variable sweep_wake_;
  bool stopping_ = false;
  std::thread sweeper_;
};

}  // namespace kelvox::evalsvc
