#include "session.hpp"

#include <deque>
#include <utility>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <json_depth.hpp>

#include "protocol.hpp"

namespace kelvox::evalsvc {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr std::size_t kMaxMessageBytes = 1 << 20;
constexpr int kSampleRate = 16000;

// Moves the accepted socket onto a strand of its executor, so that reads,
// writes, timers and evaluation results of one session never run at once.
beast::tcp_stream on_strand(beast::tcp_stream stream) {
  auto strand = net::make_strand(stream.get_executor());
  tcp::socket socket = stream.release_socket();
  boost::system::error_code ec;
  const auto protocol = socket.local_endpoint(ec).protocol();
  if (ec) return beast::tcp_stream(strand);
  const auto handle = socket.release(ec);
  if (ec) return beast::tcp_stream(strand);
  return beast::tcp_stream(tcp::socket(strand, protocol, handle));
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<Service::State> state, beast::tcp_stream stream, std::string token,
          std::unique_ptr<SessionSlots::Slot> slot)
      : slot_(std::move(slot)),
        token_(std::move(token)),
        state_(std::move(state)),
        ws_(std::move(stream)),
        executor_(ws_.get_executor()),
        start_timer_(ws_.get_executor()),
        idle_timer_(ws_.get_executor()),
        audio_timer_(ws_.get_executor()),
        limit_timer_(ws_.get_executor()) {}

  // The session's strand; also used from worker threads to hand results back.
  const net::any_io_executor& executor() const { return executor_; }

  void run(beast::http::request<beast::http::string_body> upgrade) {
    ws_.next_layer().expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMaxMessageBytes);
    ws_.async_accept(upgrade, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
  }

 private:
  enum class Phase { waiting_start, recording, finishing, closing, closed };

  void on_accept(beast::error_code ec) {
    if (ec) return shut();
    const auto& config = state_->config;
    arm(start_timer_, config.start_timeout, status::kStartTimeout);
    arm(idle_timer_, config.idle_timeout, status::kIdleTimeout);
    arm(limit_timer_, config.session_limit, status::kSessionTooLong);
    read();
  }

  void arm(net::steady_timer& timer, std::chrono::milliseconds after, const Status& status) {
    timer.expires_after(after);
    timer.async_wait([self = shared_from_this(), status](beast::error_code ec) {
      if (!ec) self->fail(status);
    });
  }

  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) return shut();  // closed by the client, or broken: the attempt is dropped
    if (phase_ == Phase::waiting_start || phase_ == Phase::recording) {
      arm(idle_timer_, state_->config.idle_timeout, status::kIdleTimeout);
      const auto data = buffer_.cdata();
      const auto* bytes = static_cast<const char*>(data.data());
      if (ws_.got_text()) {
        on_text(std::string_view(bytes, data.size()));
      } else {
        on_audio(std::string_view(bytes, data.size()));
      }
    }
    buffer_.consume(buffer_.size());
    if (phase_ != Phase::closed) read();
  }

  void on_text(std::string_view text) {
    const auto parsed = kelvox::backend::parse_bounded_json(text);
    if (parsed.outcome == kelvox::backend::JsonParse::too_deep) return fail(status::kTooDeep);
    const auto& message = parsed.value;
    if (parsed.outcome != kelvox::backend::JsonParse::ok || !message.is_object() || !message.contains("cmd") ||
        !message["cmd"].is_string()) {
      return fail(status::kBadMessage);
    }
    const auto cmd = message["cmd"].get<std::string>();
    if (cmd == "start") return on_start(message);
    if (cmd == "stop") return on_stop();
    if (cmd == "cancel") return close();
    fail(status::kBadMessage);
  }

  static std::string text_field(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
  }

  // true/false, or a number (non-zero is true); anything else gives the default.
  static bool flag(const nlohmann::json& object, const char* key, bool fallback) {
    const auto found = object.find(key);
    if (found == object.end()) return fallback;
    if (found->is_boolean()) return found->get<bool>();
    if (found->is_number()) return found->get<double>() != 0;
    return fallback;
  }

  void on_start(const nlohmann::json& message) {
    if (phase_ != Phase::waiting_start) return fail(status::kAlreadyStarted);
    // The token was checked at the upgrade; one repeated here must be the same.
    const auto repeated = message.find("token");
    if (repeated != message.end() && (!repeated->is_string() || repeated->get<std::string>() != token_))
      return fail(status::kBadToken);
    if (!state_->tokens.valid(token_)) return fail(status::kBadToken);
    const auto core = message.value("coreType", nlohmann::json::object());
    const auto params = message.value("params", nlohmann::json::object());
    if (!core.is_object() || !params.is_object()) return fail(status::kBadMessage);
    if (text_field(core, "langType").empty()) return fail(status::kMissingLangType);
    const auto format = text_field(core, "format");
    const auto rate = core.value("sampleRate", nlohmann::json(kSampleRate));
    if ((!format.empty() && format != "pcm") || !rate.is_number() || rate.get<double>() != kSampleRate) {
      return fail(status::kBadAudioFormat);
    }
    attempt_.request.mode = text_field(params, "mode");
    attempt_.request.refText = text_field(params, "refText");
    attempt_.core_type = core;
    if (attempt_.request.mode != "chapter" && attempt_.request.mode != "freedom") return fail(status::kBadMode);
    if (attempt_.request.mode == "chapter" && attempt_.request.refText.empty()) return fail(status::kEmptyRefText);
    try {
      check_reference(attempt_.request);
    } catch (const kelvox::eval::EvalError&) {
      return fail(status::kBadRefText);
    }
    owner_ = state_->tokens.owner(token_);
    realtime_ = flag(core, "realtime", false);
    keep_audio_ = flag(core, "audioUrl", true);
    session_id_ = random_hex(8);
    phase_ = Phase::recording;
    start_timer_.cancel();
    // A recording must keep sending audio: a few bytes now and then do not hold a slot.
    arm(audio_timer_, state_->config.audio_idle_timeout, status::kNoAudio);
    send(started_message(session_id_));
  }

  void on_audio(std::string_view bytes) {
    if (phase_ != Phase::recording) return fail(status::kNotStarted);
    // A frame may end in the middle of a sample; its first byte waits for the next frame.
    if (pending_byte_) {
      std::string joined(1, *pending_byte_);
      joined.append(bytes);
      pending_byte_.reset();
      return append_samples(joined);
    }
    append_samples(bytes);
  }

  void append_samples(std::string_view bytes) {
    if (bytes.size() % 2 != 0) {
      pending_byte_ = bytes.back();
      bytes.remove_suffix(1);
    }
    const auto max_samples = static_cast<std::size_t>(state_->config.max_audio.count()) * kSampleRate;
    if (pcm_.size() + bytes.size() / 2 > max_samples) return fail(status::kTooMuchAudio);
    const auto first = pcm_.size();
    pcm_.resize(first + bytes.size() / 2);
    audio_since_armed_ += bytes.size() / 2;
    if (audio_since_armed_ >= static_cast<std::size_t>(kSampleRate / 2)) {
      audio_since_armed_ = 0;
      arm(audio_timer_, state_->config.audio_idle_timeout, status::kNoAudio);
    }
    for (std::size_t i = 0; i < bytes.size() / 2; ++i) {
      const auto lo = static_cast<unsigned char>(bytes[2 * i]);
      const auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
      pcm_[first + i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    }
    maybe_interim();
  }

  // Interim results follow the audio at the service's own pace: one per
  // interim step of new audio, never more than one being computed at a time.
  void maybe_interim() {
    if (!realtime_ || interim_busy_) return;
    const auto step = static_cast<std::size_t>(state_->config.interim_step.count()) * kSampleRate / 1000;
    if (step == 0 || pcm_.size() < interim_from_ + step) return;
    interim_busy_ = true;
    std::vector<std::int16_t> fresh(pcm_.begin() + static_cast<std::ptrdiff_t>(interim_from_), pcm_.end());
    interim_from_ = pcm_.size();
    const double audio_ms = static_cast<double>(pcm_.size()) * 1000.0 / kSampleRate;
    net::post(state_->workers, [self = shared_from_this(), fresh = std::move(fresh), audio_ms]() {
      double speaking = 0;
      try {
        speaking = speaking_ms_in(fresh);
      } catch (const std::exception&) {
      }
      net::post(self->executor_, [self, speaking, audio_ms] { self->on_interim(speaking, audio_ms); });
    });
  }

  void on_interim(double speaking_ms, double audio_ms) {
    interim_busy_ = false;
    if (phase_ != Phase::recording) return;
    speaking_ms_ += speaking_ms;
    nlohmann::ordered_json record;
    record["hypothesis"] = "";
    record["sentenceInfo"] = nlohmann::ordered_json::array();
    record["eof"] = false;
    record["audio_ms"] = static_cast<long long>(audio_ms);
    record["speaking_ms"] = static_cast<long long>(speaking_ms_);
    send(interim_message(record));
    maybe_interim();
  }

  void on_stop() {
    if (phase_ != Phase::recording) return fail(status::kNotStarted);
    phase_ = Phase::finishing;
    idle_timer_.cancel();
    audio_timer_.cancel();
    net::post(state_->workers, [self = shared_from_this()]() { self->finish(); });
  }

  // A learner's attempt is evaluated with the calibration the learner's judge
  // applies, so that the judge can take the result as it is; any other with
  // the pitch range measured on earlier attempts under the same token.
  bool for_learners_judge() const { return !owner_.empty() && state_->config.calibration_for != nullptr; }

  // Runs on a worker thread: evaluates, stores the audio, then hands the
  // messages back to the session's strand.
  void finish() {
    std::vector<std::string> messages;
    std::optional<kelvox::eval::SpeakerProfile> measured;  // for this token's next attempts
    try {
      bool keep_for_judge = for_learners_judge();
      std::optional<kelvox::eval::SpeakerProfile> calibration;
      try {
        calibration = keep_for_judge ? state_->config.calibration_for(owner_) : state_->speakers.find(token_);
      } catch (const std::exception&) {
        keep_for_judge = false;  // the judge evaluates the recording itself
      }
      auto evaluation = evaluate_final(pcm_, attempt_, calibration ? &*calibration : nullptr);
      std::optional<AudioStore::Stored> stored;
      if (keep_audio_) {
        try {
          stored = state_->audio.store(pcm_);
          evaluation.record["audioUrl"] = stored->url;
        } catch (const std::exception&) {
          messages.push_back(error_message(status::kStorageFailed));
        }
      }
      if (messages.empty()) {
        if (evaluation.problem) messages.push_back(warning_message(problem_status(*evaluation.problem)));
        else if (!for_learners_judge()) measured = evaluation.outcome.speaker;
        evaluation.record["eof"] = true;
        messages.push_back(final_message(evaluation.record));
        // Kept before the answer goes out: the learner's judging request follows it.
        if (stored && keep_for_judge) {
          state_->attempts.keep(stored->id, FinishedAttempt{owner_, attempt_.request, calibration,
                                                            std::move(evaluation.outcome), pcm_.size()});
        }
      }
    } catch (const std::exception&) {
      messages.push_back(error_message(status::kEvaluationFailed));
    }
    net::post(executor_, [self = shared_from_this(), messages = std::move(messages)] {
      if (self->phase_ != Phase::finishing) return;
      for (const auto& message : messages) self->send(message);
      self->close();
    });
    // The evaluation measured the speaker's pitch range on the way; the next
    // attempt under this token is calibrated with it.
    if (measured) state_->speakers.remember(token_, *measured);
  }

  static const Status& problem_status(const std::string& problem) {
    if (problem == "clipping") return status::kClipping;
    if (problem == "too_short") return status::kTooShort;
    return status::kSilence;
  }

  void fail(const Status& status) {
    if (phase_ == Phase::closing || phase_ == Phase::closed) return;
    send(error_message(status));
    close();
  }

  // Sends what is queued, then closes the socket normally.
  void close() {
    if (phase_ == Phase::closing || phase_ == Phase::closed) return;
    phase_ = Phase::closing;
    cancel_timers();
    if (!writing_) write_next();
  }

  void send(std::string message) {
    outbox_.push_back(std::move(message));
    if (!writing_) write_next();
  }

  void write_next() {
    if (phase_ == Phase::closed) return;
    if (outbox_.empty()) {
      if (phase_ == Phase::closing) {
        ws_.async_close(websocket::close_code::normal,
                        [self = shared_from_this()](beast::error_code) { self->shut(); });
      }
      return;
    }
    writing_ = true;
    ws_.text(true);
    ws_.async_write(net::buffer(outbox_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->writing_ = false;
      self->outbox_.pop_front();
      if (ec) return self->shut();
      self->write_next();
    });
  }

  void cancel_timers() {
    start_timer_.cancel();
    idle_timer_.cancel();
    audio_timer_.cancel();
    limit_timer_.cancel();
  }

  void shut() {
    if (phase_ == Phase::closed) return;
    // An evaluation still running keeps its own reference and finds the phase
    // closed. The outbox stays: a write in flight still owns its front entry.
    phase_ = Phase::closed;
    cancel_timers();
    beast::error_code ignored;
    ws_.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
    ws_.next_layer().socket().close(ignored);
  }

  std::unique_ptr<SessionSlots::Slot> slot_;
  std::string token_;
  std::shared_ptr<Service::State> state_;
  websocket::stream<beast::tcp_stream> ws_;
  const net::any_io_executor executor_;
  net::steady_timer start_timer_, idle_timer_, audio_timer_, limit_timer_;
  beast::flat_buffer buffer_;
  std::deque<std::string> outbox_;
  bool writing_ = false;
  Phase phase_ = Phase::waiting_start;

  std::string session_id_;
  std::string owner_;  // the learner the token was issued to, "" for none
  Attempt attempt_;
  bool realtime_ = false;
  bool keep_audio_ = true;
  std::vector<std::int16_t> pcm_;
  std::optional<char> pending_byte_;
  std::size_t interim_from_ = 0;
  bool interim_busy_ = false;
  double speaking_ms_ = 0;
  std::size_t audio_since_armed_ = 0;  // samples since the audio timer was last armed
};

}  // namespace

void run_session(std::shared_ptr<Service::State> state, beast::tcp_stream stream,
                 beast::http::request<beast::http::string_body> upgrade, std::string token,
                 std::unique_ptr<SessionSlots::Slot> slot) {
  auto session =
      std::make_shared<Session>(std::move(state), on_strand(std::move(stream)), std::move(token), std::move(slot));
  // Start on the session's own strand.
  net::dispatch(session->executor(),
                [session, upgrade = std::move(upgrade)]() mutable { session->run(std::move(upgrade)); });
}

}  // namespace kelvox::evalsvc
