// One WebSocket attempt end to end: a WAV streamed in chunks, interim and
// final results, the stored audio; and every way a session is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <thread>

#include <kelvox/eval/evaluator.hpp>

#include "eval_service.hpp"
#include "test_client.hpp"
#include "test_server.hpp"
#include "token_authority.hpp"

namespace kelvox::evalsvc {
namespace {

constexpr const char* kAppId = "6f1c2a8e-3b4d-4e5f-9a7b-0c1d2e3f4a5b";
constexpr const char* kSecret = "0123456789abcdef";
constexpr const char* kRefText = "妈(ma1)麻(ma2)马(ma3)骂(ma4)";

class Session : public ::testing::Test {
 protected:
  // Each test gets a fresh service in its own folder. The identity, folder and public base always
  // overwrite the given config, so a test varies only limits and hooks.
  void start(Config overrides = {}) {
    dir_ = std::filesystem::temp_directory_path() / ("evalsvc-session-" + random_hex(6));
    overrides.app_id = kAppId;
    overrides.app_secret = kSecret;
    overrides.audio_dir = dir_;
    overrides.public_base = server_.origin() + "/eval";
    service_ = std::make_unique<Service>(overrides);
    server_.serve(*service_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Uses the signed HTTP token request with a fresh random nonce, so repeated calls never meet the
  // replay check.
  std::string token() {
    const auto answer =
        testing::request_token(server_.port(), kAppId, kSecret, testing::now_millis(), "nonce" + random_hex(6));
    return nlohmann::json::parse(answer.body).at("token").get<std::string>();
  }

  std::size_t stored_files() const {
    if (!std::filesystem::exists(dir_)) return 0;
    // A folder that does not exist counts as zero stored files.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_), {}));
  }

  testing::TestServer server_;
  std::filesystem::path dir_;
  std::unique_ptr<Service> service_;
};

TEST_F(Session, StreamsAWavInChunksAndGetsInterimFinalAndStoredAudio) {
  // A short interim step so an interim result is produced while the audio is still arriving.
  start({.interim_step = std::chrono::milliseconds(200)});
  const auto speech = kelvox::eval::load_wav(EVALSVC_SPEECH_WAV);
  ASSERT_GT(speech.samples.size(), 8000u);
  const auto bytes = testing::pcm_bytes(speech.samples);

  const auto client_token = token();
  testing::WsClient client(server_.port(), testing::ws_target(client_token));
  client.send_text(testing::start_message(client_token, "chapter", kRefText).dump());
  const auto started = client.receive();
  EXPECT_EQ(started["type"], "started");
  EXPECT_EQ(started["status"], "started");

  // Odd-sized chunks split samples across frames; the service joins them.
  constexpr std::size_t kChunk = 3201;
  // 3201 is odd, so frames end halfway through a sample.
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
    client.send_binary(std::span(bytes).subspan(at, std::min(kChunk, bytes.size() - at)));
  }
  // The first message after the audio is expected to be an interim result with an empty hypothesis
  // but a positive audio length.
  const auto interim = client.receive();
  ASSERT_EQ(interim["type"], "interim") << interim.dump();
  EXPECT_EQ(interim["result"]["hypothesis"], "");
  EXPECT_GT(interim["result"]["audio_ms"].get<int>(), 0);

  client.send_text(R"({"cmd":"stop"})");
  nlohmann::json final_message;
  for (const auto& message : client.receive_all()) {
    if (message["type"] == "final") final_message = message;
    EXPECT_NE(message["type"], "error") << message.dump();
  }
  ASSERT_TRUE(final_message.is_object());
  const auto& record = final_message["result"];
  // eof appears in the streamed record, so it is erased along with the audio URL before the
  // comparison.
  EXPECT_EQ(record["eof"], true);
  // The final record is the evaluator's record of exactly the streamed audio.
  const kelvox::eval::Request request{"chapter", kRefText};
  auto expected = kelvox::eval::to_result_record(kelvox::eval::evaluate(speech.samples, request), request);
  expected.erase("audioUrl");
  auto received = record;
  received.erase("audioUrl");
  received.erase("eof");
  // Parsing the dump gives expected the same JSON value types as the record that came over the
  // wire.
  EXPECT_EQ(received, nlohmann::json::parse(expected.dump()));
  const auto url = record["audioUrl"].get<std::string>();
  EXPECT_TRUE(url.starts_with(server_.origin() + "/eval/audio/")) << url;

  // The stored file is exactly the audio that was streamed, as a 16 kHz mono WAV.
  const auto path = service_->audio_path_for(url);
  ASSERT_TRUE(path && std::filesystem::exists(*path));
  EXPECT_EQ(kelvox::eval::load_wav(*path).samples, speech.samples);
  // The URL minus the server origin is the request target the server is asked for.
  const auto served = testing::http_get(server_.port(), url.substr(server_.origin().size()));
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.content_type, "audio/wav");
  // The header's 44 bytes plus exactly the bytes that were streamed.
  EXPECT_EQ(served.body.size(), 44 + bytes.size());
  EXPECT_EQ(stored_files(), 1u);
}

// The final record of one attempt streamed in one piece.
nlohmann::json final_record(unsigned short port, const std::string& token, std::span<const std::int16_t> samples) {
  testing::WsClient client(port, testing::ws_target(token));
  client.send_text(testing::start_message(token, "chapter", kRefText).dump());
  client.send_binary(testing::pcm_bytes(samples));
  client.send_text(R"({"cmd":"stop"})");
  for (const auto& message : client.receive_all())
    if (message["type"] == "final") return message["result"];
  return nullptr;
}

TEST_F(Session, LearnersAttemptsAreKeptForTheirJudgeWithTheirCalibration) {
  const kelvox::eval::SpeakerProfile learners_range{180, 2, 150, 220, 8};
  std::vector<std::string> asked;
  std::mutex asked_mutex;
  Config config;
  // The hook is called from the service's threads, so each owner it is asked for is recorded under
  // a mutex. It throws for one owner, to stand for a lookup that fails.
  config.calibration_for = [&](std::string_view owner) -> std::optional<kelvox::eval::SpeakerProfile> {
    std::lock_guard lock(asked_mutex);
    asked.emplace_back(owner);
    if (owner == "learner:broken") throw std::runtime_error("database gone");
    return learners_range;
  };
  start(config);
  const auto speech = kelvox::eval::load_wav(EVALSVC_SPEECH_WAV);

  // Issued directly by the service with an owner, with no signed HTTP request.
  const auto learner_token = service_->issue_signed_token("learner:7");
  ASSERT_TRUE(learner_token);
  const auto record = final_record(server_.port(), learner_token->token, speech.samples);
  ASSERT_TRUE(record.is_object());
  const auto url = record["audioUrl"].get<std::string>();
  const auto kept = service_->finished_attempt(url, "learner:7");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->owner, "learner:7");
  EXPECT_EQ(kept->request.mode, "chapter");
  EXPECT_EQ(kept->request.refText, kRefText);
  EXPECT_EQ(kept->calibration, learners_range);
  EXPECT_EQ(kept->samples, speech.samples.size());
  // What was kept is the evaluation of the stored recording with the learner's calibration,
  // and the record the kit got was made of it.
  const kelvox::eval::Request request{"chapter", kRefText};
  const auto stored = kelvox::eval::load_wav(*service_->audio_path_for(url)).samples;
  // Evaluating the stored file with the same calibration must reproduce the kept outcome, and the
  // record sent to the kit must be made of it.
  const auto fresh = kelvox::eval::evaluate(stored, request, &learners_range);
  EXPECT_EQ(kelvox::eval::to_result_record(kept->outcome, request), kelvox::eval::to_result_record(fresh, request));
  auto sent = record;
  sent.erase("audioUrl");
  sent.erase("eof");
  auto expected = kelvox::eval::to_result_record(fresh, request);
  expected.erase("audioUrl");
  EXPECT_EQ(sent, nlohmann::json::parse(expected.dump()));
  {
    std::lock_guard lock(asked_mutex);
    // So far the hook has been asked once, for this learner only.
    EXPECT_EQ(asked, std::vector<std::string>{"learner:7"});
  }

  // Nobody else gets it, nor does an address the service did not issue.
  EXPECT_FALSE(service_->finished_attempt(url, "learner:8"));
  EXPECT_FALSE(service_->finished_attempt(url, ""));
  // A query suffix, or a well-formed address that was never issued, finds nothing even for the
  // right owner.
  EXPECT_FALSE(service_->finished_attempt(url + "?x", "learner:7"));
  EXPECT_FALSE(
      service_->finished_attempt(server_.origin() + "/eval/audio/" + std::string(32, 'a') + ".wav", "learner:7"));

  // The kit's own tokens name nobody: their attempts are not kept, and the hook is not asked.
  const auto anonymous = final_record(server_.port(), token(), speech.samples);
  ASSERT_TRUE(anonymous.is_object());
  EXPECT_FALSE(service_->finished_attempt(anonymous["audioUrl"].get<std::string>(), ""));
  // A learner whose calibration cannot be had still gets a result; the judge evaluates the recording itself.
  const auto broken_token = service_->issue_signed_token("learner:broken");
  const auto broken = final_record(server_.port(), broken_token->token, speech.samples);
  ASSERT_TRUE(broken.is_object());
  EXPECT_FALSE(broken["audioUrl"].get<std::string>().empty());
  // When the hook throws, the learner still gets a stored recording and a result, but the attempt
  // is not kept.
  EXPECT_FALSE(service_->finished_attempt(broken["audioUrl"].get<std::string>(), "learner:broken"));
  std::lock_guard lock(asked_mutex);
  // Two calls in all, for learner:7 and learner:broken; the anonymous attempt added none.
  EXPECT_EQ(asked.size(), 2u);
}

TEST_F(Session, SilenceGivesAWarningBeforeTheFinalRecord) {
  start();
  const auto client_token = token();
  testing::WsClient client(server_.port(), testing::ws_target(client_token));
  // Exactly three messages are expected below, so no interim appears between started and the
  // warning.
  client.send_text(testing::start_message(client_token, "freedom", "", false).dump());
  // Two seconds of zero samples.
  const std::vector<std::int16_t> silence(16000 * 2, 0);
  client.send_binary(testing::pcm_bytes(silence));
  client.send_text(R"({"cmd":"stop"})");
  const auto messages = client.receive_all();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0]["type"], "started");
  EXPECT_EQ(messages[1]["type"], "warning");
  EXPECT_EQ(messages[1]["code"], status::kSilence.code);
  EXPECT_EQ(messages[2]["type"], "final");
  EXPECT_EQ(messages[2]["result"]["hypothesis"], "");
}

TEST_F(Session, RefusesBadSessionsWithCodeAndMessageThenCloses) {
  start();
  const auto good = token();
  // Copies the valid start message, applies one change to it, and returns the text.
  auto with = [&](auto change) {
    auto message = testing::start_message(good, "chapter", kRefText);
    change(message);
    return message.dump();
  };
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    bool audio_first;
    int code;
  };
  // In every case the last message must be an error with the listed code and a non-empty message.
  const Case cases[] = {
      {"another token", {with([](auto& m) { m["token"] = "0badc0de"; })}, false, status::kBadToken.code},
      {"not JSON", {"start please"}, false, status::kBadMessage.code},
      {"unknown command", {R"({"cmd":"pause"})"}, false, status::kBadMessage.code},
      {"no langType", {with([](auto& m) { m["coreType"].erase("langType"); })}, false, status::kMissingLangType.code},
      {"unknown mode", {with([](auto& m) { m["params"]["mode"] = "poem"; })}, false, status::kBadMode.code},
      {"chapter without text", {with([](auto& m) { m["params"]["refText"] = ""; })}, false, status::kEmptyRefText.code},
      {"malformed text", {with([](auto& m) { m["params"]["refText"] = "妈(ma9)"; })}, false, status::kBadRefText.code},
      {"other rate", {with([](auto& m) { m["coreType"]["sampleRate"] = 44100; })}, false, status::kBadAudioFormat.code},
      {"audio before start", {}, true, status::kNotStarted.code},
      {"stop before start", {R"({"cmd":"stop"})"}, false, status::kNotStarted.code},
      {"started twice", {with([](auto&) {}), with([](auto&) {})}, false, status::kAlreadyStarted.code},
  };
  for (const auto& c : cases) {
    testing::WsClient client(server_.port(), testing::ws_target(good));
    // 320 zero bytes, which is 160 samples, sent before any start command.
    if (c.audio_first) client.send_binary(std::vector<std::uint8_t>(320, 0));
    for (const auto& text : c.texts) client.send_text(text);
    auto messages = client.receive_all();
    ASSERT_FALSE(messages.empty()) << c.name;
    const auto& last = messages.back();
    EXPECT_EQ(last["type"], "error") << c.name << ": " << last.dump();
    EXPECT_EQ(last["code"], c.code) << c.name;
    EXPECT_FALSE(last["message"].get<std::string>().empty()) << c.name;
  }
  // None of the refused sessions stores audio.
  EXPECT_EQ(stored_files(), 0u);
}

TEST_F(Session, UpgradeNeedsAGoodTokenAndAFreeSlot) {
  // At most three sessions in total and two per token.
  start({.max_sessions = 3, .max_sessions_per_token = 2});
  // Refused before the upgrade: the handshake itself fails.
  for (const std::string target : {"/eval/ws", "/eval/ws?token=", "/eval/ws?token=0badc0de"})
    EXPECT_THROW(testing::WsClient(server_.port(), target), std::exception) << target;
  const auto first = token();
  testing::WsClient a(server_.port(), testing::ws_target(first));
  testing::WsClient b(server_.port(), testing::ws_target(first));
  // The third session on the same token exceeds the per-token limit of two.
  EXPECT_THROW(testing::WsClient(server_.port(), testing::ws_target(first)), std::exception);  // per token
  const auto second = token();
  testing::WsClient c(server_.port(), testing::ws_target(second));
  // c is the third session open, so a fourth exceeds the total of three.
  EXPECT_THROW(testing::WsClient(server_.port(), testing::ws_target(second)), std::exception);  // in total
}

// One learner holds at most two sessions and three live tokens, however many
// tokens it asks for, and a recording that stops sending audio is closed: a
// second learner still gets an evaluation while the first holds its maximum.
TEST_F(Session, OneLearnerCannotHoldTheService) {
  start({.idle_timeout = std::chrono::seconds(2),
         .audio_idle_timeout = std::chrono::milliseconds(300),
         .max_sessions = 4});
  std::vector<std::string> firsts;
  // Four tokens for one learner; issuing the fourth retires the first.
  for (int i = 0; i < 4; ++i) firsts.push_back(service_->issue_signed_token("learner:1")->token);
  // The oldest token was retired when the fourth was issued.
  EXPECT_THROW(testing::WsClient(server_.port(), testing::ws_target(firsts[0])), std::exception);
  testing::WsClient a(server_.port(), testing::ws_target(firsts[1]));
  testing::WsClient b(server_.port(), testing::ws_target(firsts[2]));
  // firsts[3] is a live token, but its learner already holds two sessions through a and b.
  EXPECT_THROW(testing::WsClient(server_.port(), testing::ws_target(firsts[3])), std::exception);  // per learner
  // Another learner is evaluated meanwhile.
  const auto speech = kelvox::eval::load_wav(EVALSVC_SPEECH_WAV);
  const auto second = service_->issue_signed_token("learner:2");
  ASSERT_TRUE(second);
  // This learner's session takes a third slot of the four, while the first learner holds two.
  const auto record = final_record(server_.port(), second->token, speech.samples);
  ASSERT_TRUE(record.is_object());
  EXPECT_FALSE(record["audioUrl"].get<std::string>().empty());
  // A started session trickling a sample now and then is closed for want of audio.
  a.send_text(testing::start_message(firsts[1], "freedom", "").dump());
  EXPECT_EQ(a.receive()["type"], "started");
  try {
    // Eight rounds of two samples, 60 ms apart, last about 480 ms. That is past the 300 ms audio
    // idle limit, while frames keep arriving well within the 2 s idle limit.
    for (int i = 0; i < 8; ++i) {
      a.send_binary(testing::pcm_bytes(std::vector<std::int16_t>(2, 100)));
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
  } catch (const std::exception&) {  // closed meanwhile
  }
  const auto messages = a.receive_all();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back()["code"], status::kNoAudio.code) << messages.back().dump();
}

TEST_F(Session, TimeOutsAndTheLengthLimitEndTheSession) {
  // Short limits so each case ends within a second or so: 200 ms to start, 400 ms idle, and one
  // second of audio.
  start({.start_timeout = std::chrono::milliseconds(200),
         .idle_timeout = std::chrono::milliseconds(400),
         .max_audio = std::chrono::seconds(1)});
  {
    // No start is ever sent, so the only message is the start timeout error.
    testing::WsClient silent(server_.port(), testing::ws_target(token()));
    const auto messages = silent.receive_all();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["code"], status::kStartTimeout.code);
  }
  {
    const auto idle_token = token();
    testing::WsClient idle(server_.port(), testing::ws_target(idle_token));
    // Started, then nothing more, so the messages are started followed by the idle timeout.
    idle.send_text(testing::start_message(idle_token, "freedom", "").dump());
    const auto messages = idle.receive_all();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1]["code"], status::kIdleTimeout.code);
  }
  {
    const auto long_one_token = token();
    testing::WsClient long_one(server_.port(), testing::ws_target(long_one_token));
    long_one.send_text(testing::start_message(long_one_token, "freedom", "").dump());
    // One second at 16 kHz exactly fills the limit; the two extra samples go past it.
    const std::vector<std::int16_t> second(16000, 100);
    long_one.send_binary(testing::pcm_bytes(second));
    long_one.send_binary(testing::pcm_bytes(std::span(second).first(2)));
    const auto messages = long_one.receive_all();
    EXPECT_EQ(messages.back()["code"], status::kTooMuchAudio.code);
  }
  // Sessions ended by a timeout or by too much audio store nothing.
  EXPECT_EQ(stored_files(), 0u);
}

TEST_F(Session, CancelOrDisconnectDropsTheAttempt) {
  start();
  const std::vector<std::int16_t> audio(16000, 1000);
  {
    const auto client_token = token();
    testing::WsClient client(server_.port(), testing::ws_target(client_token));
    client.send_text(testing::start_message(client_token, "freedom", "").dump());
    client.send_binary(testing::pcm_bytes(audio));
    // After cancel, the test expects neither a final result nor an error.
    client.send_text(R"({"cmd":"cancel"})");
    const auto messages = client.receive_all();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0]["type"], "started");
    for (const auto& message : messages) EXPECT_EQ(message["type"] == "final" || message["type"] == "error", false);
  }
  {
    const auto client_token = token();
    testing::WsClient client(server_.port(), testing::ws_target(client_token));
    client.send_text(testing::start_message(client_token, "freedom", "").dump());
    client.send_binary(testing::pcm_bytes(audio));
  }  // closed without stop
  // Gives the service time to handle the dropped connection before the folder is counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Neither the cancelled nor the disconnected attempt left a stored file.
  EXPECT_EQ(stored_files(), 0u);
}

}  // namespace
}  // namespace kelvox::evalsvc
