// The mock exam is scored from the learner's own recording and never from
// what the page reports; recordings belong to the learner who stored them,
// within a daily storage quota.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "exam_answers.hpp"

namespace kelvox::backend::testing {
namespace {

constexpr const char* kNoRecording = "未提交录音";
constexpr const char* kUnknownRecording = "录音地址无效或录音不存在";
constexpr const char* kForeignRecording = "录音不属于当前考生";
constexpr const char* kSilence = "没有检测到声音，请靠近麦克风重新朗读";

class ExamScoring : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (have_espeak()) server_ = new BackendProcess();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "espeak-ng not installed";
  }
  static BackendProcess& server() { return *server_; }

  static Json first_paper(const std::string& session) {
    return server().api("/test_paper/lists", {{"fast", "2"}, {"page", 1}, {"limit", 50}},
                        session)["data"]["lists"][0]["id"];
  }
  static Json submit(const std::string& session, const Json& paper, int tt, const std::string& mine,
                     const Json& payload, int complete = 0) {
    return server().api("/test_paper/recordSubmit",
                        {{"paper_id", paper},
                         {"test_type", tt},
                         {"test_id", ""},
                         {"fast", "2"},
                         {"usage_time", tt == 4 ? 180 : 120},
                         {"payload", payload},
                         {"mine_audio", mine},
                         {"paper_result", tt == 4 ? "我的家乡" : ""},
                         {"challenge", ""},
                         {"complete", complete}},
                        session);
  }
  // What the page could claim: every character read right, fluent, three minutes of speech.
  static Json forged_payload(const std::string& audio_url = "") {
    Json details = Json::array();
    for (int i = 0; i < 100; ++i) details.push_back({{"confidence_level", 1}});
    Json p = {{"details", details}, {"fluency", 100}, {"speaking_ms", 180000}, {"speech_rate", 240}};
    if (!audio_url.empty()) p["audioUrl"] = audio_url;
    return p;
  }

  static BackendProcess* server_;
};
BackendProcess* ExamScoring::server_ = nullptr;

TEST_F(ExamScoring, SectionsAreScoredFromTheLearnersOwnRecordingOnly) {
  const std::string learner = server().register_and_login("13900006001");
  const std::string other = server().register_and_login("13900006002");
  const Json paper = first_paper(learner);
  const auto syllables = single_syllables(server(), learner, paper);
  ASSERT_EQ(syllables.size(), 100u);
  // The honest answer reads the grid, three characters in a wrong tone.
  std::vector<std::string> said = syllables;
  const std::set<std::size_t> altered = {10, 40, 70};
  for (auto i : altered) said[i] = altered_tone(said[i]);
  const std::string speech = spoken_wav(server(), joined(said, said.size()));
  const std::string own = upload_recording(server(), learner, "oravia/exam/own.wav", speech);
  const std::string silent = upload_recording(server(), learner, "oravia/exam/silent.wav", silent_wav(12));
  const std::string foreign = upload_recording(server(), other, "oravia/exam/other.wav", speech);

  struct Case {
    const char* name;
    std::string mine;
    Json payload;
    const char* reason;  // nullptr: scored from the recording
  };
  const std::vector<Case> cases = {
      {"forged details", "", forged_payload(), kNoRecording},
      {"silent recording", silent, forged_payload(), kSilence},
      {"foreign learner's audio address", foreign, forged_payload(), kForeignRecording},
      {"missing audio", server().origin() + "/storage/oravia/exam/none.wav", forged_payload(), kUnknownRecording},
      {"engine address never issued", "",
       forged_payload(server().origin() + "/eval/audio/" + std::string(32, 'a') + ".wav"), kUnknownRecording},
      {"honest answer", own, Json::object(), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json r = submit(learner, paper, 1, c.mine, c.payload);
    ASSERT_EQ(r["code"], 1) << r.dump();
    const Json record = r["data"]["record_id"];
    const double score =
        server()
            .api("/challenge/transcript", {{"record_id", record}}, learner)["data"]["monosyllable_score"]
            .get<double>();
    EXPECT_DOUBLE_EQ(r["data"]["score"].get<double>(), score);
    const Json mono = server().api("/test_paper/recordDetail", {{"id", record}, {"test_type", "0"}},
                                   learner)["data"]["details"]["monosyllable"];
    ASSERT_EQ(mono["words"].size(), 100u);
    if (c.reason) {
      EXPECT_DOUBLE_EQ(score, 0.0);
      EXPECT_EQ(r["data"]["no_recording_reason"], c.reason);
      EXPECT_EQ(mono["no_recording_reason"], c.reason);
      EXPECT_EQ(mono["error_number"], 100);  // every character missed
      for (const auto& w : mono["words"]) EXPECT_EQ(w[0]["confidence_level"], 3) << w.dump();
      // Nothing was judged, so nothing went into the error book.
      EXPECT_TRUE(
          server()
              .api("/test_paper/fallibleList", {{"test_type", 1}, {"page", 1}, {"limit", 60}}, learner)["data"]["lists"]
              .empty());
      continue;
    }
    // Read from the recording: mostly right, the altered tones marked misread.
    EXPECT_FALSE(mono.contains("no_recording_reason"));
    EXPECT_GE(score, 7.0);
    std::set<std::string> misread;
    int altered_marked = 0;
    for (std::size_t i = 0; i < 100; ++i) {
      const Json& ch = mono["words"][i][0];
      if (ch["confidence_level"] == 2) misread.insert(ch["text"].get<std::string>());
      altered_marked += altered.count(i) && ch["confidence_level"] == 2;
      EXPECT_TRUE(ch.contains("particulars")) << ch.dump();
    }
    EXPECT_GE(altered_marked, 2) << mono.dump();
    EXPECT_LE(misread.size(), altered.size() + 3);
    // Those mistakes are in the error book, as practice mistakes are.
    const Json book = server().api("/test_paper/fallibleList", {{"test_type", 1}, {"page", 1}, {"limit", 60}}, learner);
    std::set<std::string> listed;
    for (const auto& e : book["data"]["lists"]) listed.insert(e["word"][0]["text"].get<std::string>());
    for (const auto& ch : misread) EXPECT_TRUE(listed.count(ch)) << ch << " not in " << book.dump();
  }
}

TEST_F(ExamScoring, TopicWithoutARecordingScoresNothingAndSaysWhy) {
  const std::string learner = server().register_and_login("13900006003");
  const Json paper = first_paper(learner);
  const Json r = submit(learner, paper, 4, "", forged_payload(), 1);
  ASSERT_EQ(r["code"], 1) << r.dump();
  EXPECT_DOUBLE_EQ(r["data"]["score"].get<double>(), 0.0);
  const Json detail = server().api("/test_paper/recordDetail", {{"id", r["data"]["record_id"]}, {"test_type", "0"}},
                                   learner)["data"]["details"]["proposition"];
  EXPECT_EQ(detail["no_recording_reason"], kNoRecording);
  EXPECT_DOUBLE_EQ(detail["total_score"].get<double>(), 0.0);
}

TEST_F(ExamScoring, OnlyExamsScoredFromRecordingsEnterTheRanking) {
  const std::string forger = server().register_and_login("13900006004");
  const std::string honest = server().register_and_login("13900006005");
  const Json paper = first_paper(honest);
  const auto syllables = single_syllables(server(), honest, paper);
  const std::string url =
      upload_recording(server(), honest, "oravia/rank/answer.wav", spoken_wav(server(), joined(syllables, 30)));
  Json forged_record, honest_record;
  for (int tt = 1; tt <= 4; ++tt) {
    const Json f = submit(forger, paper, tt, "", forged_payload(), tt == 4);
    ASSERT_EQ(f["code"], 1) << f.dump();
    forged_record = f["data"]["record_id"];
    const Json h = submit(honest, paper, tt, url, Json::object(), tt == 4);
    ASSERT_EQ(h["code"], 1) << h.dump();
    EXPECT_FALSE(h["data"].contains("no_recording_reason")) << tt << " " << h.dump();
    honest_record = h["data"]["record_id"];
  }
  const Json rank = server().api("/challenge/paperRecords", {{"page", 1}, {"limit", 100}}, forger);
  ASSERT_EQ(rank["code"], 1) << rank.dump();
  std::set<std::int64_t> ranked;
  for (const auto& item : rank["data"]["items"]) ranked.insert(item["id"].get<std::int64_t>());
  EXPECT_TRUE(ranked.count(honest_record.get<std::int64_t>())) << rank.dump();
  EXPECT_FALSE(ranked.count(forged_record.get<std::int64_t>())) << rank.dump();
  // The forged exam is still the forger's record, with its zero scores.
  const Json t = server().api("/challenge/transcript", {{"record_id", forged_record}}, forger);
  EXPECT_DOUBLE_EQ(t["data"]["total_score"].get<double>(), 0.0);
}

std::string policy_of(const std::string& token) {
  const std::string enc = token.substr(token.rfind(':') + 1);
  std::string out(enc.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), enc.data(), enc.size(), nullptr, &len,
                        nullptr, sodium_base64_VARIANT_URLSAFE) != 0)
    return "";
  out.resize(len);
  return out;
}

// One learner's uploads count against their own daily quota, kept in the
// store; other learners and the operator's own tokens are not affected.
TEST(StorageQuota, UploadsPastTheLearnersDailyQuotaAreRefused) {
  BackendProcess s({"--daily-storage-mb", "1"});
  const std::string a = s.register_and_login("13900006101");
  const std::string b = s.register_and_login("13900006102");
  const std::string grant = s.api("/storage/upload_token", Json::object(), a)["data"]["uploadToken"];
  const Json policy = Json::parse(policy_of(grant), nullptr, false);
  ASSERT_TRUE(policy.is_object()) << grant;
  const std::string learner_id = s.api("/personal/index", Json::object(), a)["data"]["userInfo"]["id"].dump();
  EXPECT_EQ(policy["endUser"], learner_id);  // the learner is in the signed policy

  const std::string part = silent_wav(19);  // 608 044 bytes: one fits in 1 MB, two do not
  EXPECT_EQ(upload_object(s, grant, "oravia/q/1.wav", part).status, 200);
  const Reply refused = upload_object(s, grant, "oravia/q/2.wav", part);
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_NE(refused.json().value("error", "").find("daily storage quota exceeded"), std::string::npos) << refused.body;
  EXPECT_FALSE(std::filesystem::exists(s.data() / "storage/oravia/q/2.wav"));
  // A fresh token does not reset the day; a small file that fits still goes in.
  const std::string again = s.api("/storage/upload_token", Json::object(), a)["data"]["uploadToken"];
  EXPECT_EQ(upload_object(s, again, "oravia/q/3.wav", part).status, 403);
  EXPECT_EQ(upload_object(s, again, "oravia/q/small.wav", silent_wav(1)).status, 200);
  // A refused upload took nothing from the count: the first object is still the only large one.
  EXPECT_EQ(upload_object(s, again, "oravia/q/4.wav", silent_wav(10)).status, 200);  // 1.0 MB − 608 k − 32 k ≥ 320 k
  // Another learner has a quota of their own.
  const std::string other = s.api("/storage/upload_token", Json::object(), b)["data"]["uploadToken"];
  EXPECT_EQ(upload_object(s, other, "oravia/q/b.wav", part).status, 200);
  // The judge takes the learner's own object and refuses the other's.
  const Json theirs =
      s.api("/test_paper/followReading",
            {{"character", "八"}, {"test_type", 1}, {"mine_audio", s.origin() + "/storage/oravia/q/b.wav"}}, a);
  EXPECT_EQ(theirs["code"], 0);
  EXPECT_EQ(theirs["msg"], "录音地址无效或录音不存在，请重新录制");
  const Json mine =
      s.api("/test_paper/followReading",
            {{"character", "八"}, {"test_type", 1}, {"mine_audio", s.origin() + "/storage/oravia/q/1.wav"}}, a);
  EXPECT_EQ(mine["msg"], kSilence);  // read, and found silent
  // The quota survives a restart: it is counted in the store.
  s.restart();
  const std::string later = s.api("/storage/upload_token", Json::object(), a)["data"]["uploadToken"];
  EXPECT_EQ(upload_object(s, later, "oravia/q/5.wav", part).status, 403);
}

}  // namespace
}  // namespace kelvox::backend::testing
