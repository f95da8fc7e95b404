// The judge takes the evaluation service's evaluation of a learner's own
// attempt instead of evaluating the stored recording again, and only then:
// another learner, another reference text, a changed calibration or an
// address the service never evaluated make it judge the recording itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <kelvox/eval/evaluator.hpp>

#include "backend_harness.hpp"
#include "test_client.hpp"

namespace kelvox::backend::testing {
namespace {

namespace ws = kelvox::evalsvc::testing;

constexpr const char* kSilence = "没有检测到声音，请靠近麦克风重新朗读";
constexpr const char* kNoAudio = "录音地址无效或录音不存在，请重新录制";
// As the practice centre sends them: the engine gets the annotated words with
// their trailing space, the judging request the same text trimmed.
constexpr const char* kRef = "八(ba1)不(bu4) 马(ma3)他(ta1)";

class JudgeReuse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::system("command -v espeak-ng >/dev/null 2>&1") != 0) return;
    server_ = new BackendProcess();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "espeak-ng not installed";
  }
  static BackendProcess& server() { return *server_; }

  // espeak-ng's Mandarin pinyin voice, as 16 kHz samples.
  static std::vector<std::int16_t> speech(const std::string& pinyin) {
    const auto wav = server().data().parent_path() / "say.wav";
    const std::string cmd = "espeak-ng -v cmn-latn-pinyin -s 110 -w '" + wav.string() + "' '" + pinyin + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("espeak-ng failed");
    auto samples = kelvox::eval::load_wav(wav).samples;
    std::filesystem::remove(wav);
    return samples;
  }

  static std::string eval_token(const std::string& session) {
    const Json r = server().api("/speech/eval_token", Json::object(), session);
    if (r.value("code", 0) != 1) throw std::runtime_error("no evaluation token: " + r.dump());
    return r["data"]["token"];
  }

  // One attempt through the evaluation service as the speech kit makes it; the final record.
  static Json attempt(const std::string& token, const std::vector<std::int16_t>& samples, const std::string& ref_text) {
    ws::WsClient client(static_cast<unsigned short>(server().port()), ws::ws_target(token));
    client.send_text(ws::start_message(token, "chapter", ref_text).dump());
    if (client.receive().value("type", "") != "started") throw std::runtime_error("attempt not started");
    const auto bytes = ws::pcm_bytes(samples);
    for (std::size_t at = 0; at < bytes.size(); at += 2730)
      client.send_binary(std::span(bytes).subspan(at, std::min<std::size_t>(2730, bytes.size() - at)));
    client.send_text(R"({"cmd":"stop"})");
    for (const auto& message : client.receive_all())
      if (message.value("type", "") == "final") return message["result"];
    throw std::runtime_error("no final result");
  }

  static std::filesystem::path stored_file(const std::string& audio_url) {
    return server().data() / "eval-audio" / audio_url.substr(audio_url.rfind('/') + 1);
  }

  static void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  static Json follow(const std::string& session, const std::string& audio, const std::string& ref) {
    return server().api("/test_paper/followReading",
                        {{"character", "八不马他"},
                         {"test_type", 2},
                         {"segmentation", 0},
                         {"mine_audio", audio},
                         {"ref_text", ref},
                         {"group", 1},
                         {"group_id", 1}},
                        session);
  }

  static BackendProcess* server_;
};
BackendProcess* JudgeReuse::server_ = nullptr;

TEST_F(JudgeReuse, TheLearnersOwnAttemptIsJudgedFromTheServicesEvaluation) {
  const std::string learner = server().register_and_login("13900005001");
  const std::string other = server().register_and_login("13900005002");
  const auto samples = speech("ba1 bu4. ma3 ta1.");
  const Json record = attempt(eval_token(learner), samples, std::string(kRef) + " ");
  const std::string url = record.value("audioUrl", "");
  ASSERT_FALSE(url.empty()) << record.dump();
  const auto file = stored_file(url);
  ASSERT_TRUE(std::filesystem::is_regular_file(file));

  // With the stored recording silenced, only a judgement that did not read it can find speech.
  write_file(file, kelvox::eval::encode_wav(std::vector<std::int16_t>(samples.size(), 0)));
  const Json reused = follow(learner, url, kRef);
  ASSERT_EQ(reused["code"], 1) << reused.dump();
  // Another learner's judging request reads the file: none of the owner's results for them.
  const Json foreign = follow(other, url, kRef);
  EXPECT_EQ(foreign["code"], 0) << foreign.dump();
  EXPECT_EQ(foreign["msg"], kSilence);
  // Another reference text is another evaluation.
  const Json other_ref = follow(learner, url, "八(ba1)不(bu4) 马(ma3)他(ta2)");
  EXPECT_EQ(other_ref["code"], 0) << other_ref.dump();
  EXPECT_EQ(other_ref["msg"], kSilence);
  // An address of the service that it never issued.
  const std::string unknown = url.substr(0, url.rfind('/') + 1) + std::string(32, 'a') + ".wav";
  const Json missing = follow(learner, unknown, kRef);
  EXPECT_EQ(missing["code"], 0) << missing.dump();
  EXPECT_EQ(missing["msg"], kNoAudio);

  // The recording back in place: judging it afresh gives exactly what was taken over,
  // spans, pitch and target shapes included.
  write_file(file, kelvox::eval::encode_wav(samples));
  const Json fresh = follow(other, url, kRef);
  ASSERT_EQ(fresh["code"], 1) << fresh.dump();
  EXPECT_EQ(reused["data"]["words"], fresh["data"]["words"]);
  EXPECT_EQ(reused["data"]["score"], fresh["data"]["score"]);
  bool pitch_seen = false;
  for (const auto& word : reused["data"]["words"])
    for (const auto& ch : word) pitch_seen = pitch_seen || ch.value("pitch", Json::array()).size() == 32;
  EXPECT_TRUE(pitch_seen) << reused.dump();
}

// Special practice takes the service's evaluation the same way, and the
// judgement equals judging the recording.
TEST_F(JudgeReuse, SpecialPracticeSubmissionTakesTheServicesEvaluation) {
  const std::string learner = server().register_and_login("13900005003");
  const std::string other = server().register_and_login("13900005004");
  const Json paper = server().api(
      "/special/papers", {{"test_type", 2}, {"classify", 0}, {"page", 1}, {"limit", 1}, {"keyword", ""}}, learner);
  ASSERT_FALSE(paper["data"]["lists"].empty()) << paper.dump();
  const auto paper_id = paper["data"]["lists"][0]["id"];
  const Json detail = server().api("/special/detail", {{"paper_id", paper_id}, {"test_type", 2}}, learner);
  const std::string ref = detail["data"]["ref_text"];
  ASSERT_FALSE(ref.empty());
  const auto samples = speech("ba1 bu4. ma3 ta1. ni3 hao3.");
  const Json record = attempt(eval_token(learner), samples, ref);
  const std::string url = record.value("audioUrl", "");
  ASSERT_FALSE(url.empty()) << record.dump();
  const Json body = {{"paper_id", paper_id}, {"test_type", 2},      {"mine_audio", url},
                     {"usage_time", 12},     {"test_id", paper_id}, {"ref_text", ""}};

  write_file(stored_file(url), kelvox::eval::encode_wav(std::vector<std::int16_t>(samples.size(), 0)));
  const Json reused = server().api("/special/submit", body, learner);
  ASSERT_EQ(reused["code"], 1) << reused.dump();
  write_file(stored_file(url), kelvox::eval::encode_wav(samples));
  const Json fresh = server().api("/special/submit", body, other);
  ASSERT_EQ(fresh["code"], 1) << fresh.dump();
  for (const char* key : {"total_score", "accuracy_score", "fluency_score", "integrity_score", "error_total", "words"})
    EXPECT_EQ(reused["data"][key], fresh["data"][key]) << key;
}

// A learner whose pitch range the backend learnt after the attempt was
// evaluated gets the recording judged afresh with it.
TEST_F(JudgeReuse, AChangedCalibrationIsJudgedAfresh) {
  const std::string learner = server().register_and_login("13900005005");
  const auto short_answer = speech("ba1 bu4. ma3 ta1.");
  const Json first = attempt(eval_token(learner), short_answer, std::string(kRef) + " ");
  const std::string url = first.value("audioUrl", "");
  ASSERT_FALSE(url.empty()) << first.dump();

  // A long answer, judged, gives the backend the learner's pitch range.
  const std::string long_ref =
      "八(ba1)不(bu4) 马(ma3)他(ta1) 你(ni3)好(hao3) 再(zai4)见(jian4) 八(ba1)不(bu4) 马(ma3)他(ta1)";
  const auto long_answer = speech("ba1 bu4. ma3 ta1. ni3 hao3. zai4 jian4. ba1 bu4. ma3 ta1.");
  const Json second = attempt(eval_token(learner), long_answer, long_ref);
  ASSERT_GE(second.value("speaking_ms", 0), 3000) << second.dump();
  const Json judged = server().api("/test_paper/followReading",
                                   {{"character", "八不马他你好再见八不马他"},
                                    {"test_type", 2},
                                    {"segmentation", 0},
                                    {"mine_audio", second["audioUrl"]},
                                    {"ref_text", long_ref},
                                    {"group", 1},
                                    {"group_id", 1}},
                                   learner);
  ASSERT_EQ(judged["code"], 1) << judged.dump();

  // The first attempt was evaluated without it: its recording is read again.
  write_file(stored_file(url), kelvox::eval::encode_wav(std::vector<std::int16_t>(short_answer.size(), 0)));
  const Json again = follow(learner, url, kRef);
  EXPECT_EQ(again["code"], 0) << again.dump();
  EXPECT_EQ(again["msg"], kSilence);
}

}  // namespace
}  // namespace kelvox::backend::testing
