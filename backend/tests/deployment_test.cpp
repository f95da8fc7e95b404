// Deployment faults: two backend processes on one PostgreSQL database serve
// the same learners, and a backend killed with SIGKILL in the middle of a
// stream of writes keeps every write it answered with success.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

#include "exam_answers.hpp"

namespace kelvox::backend::testing {
namespace {

const std::string kTooFrequent = "验证码发送过于频繁，请稍后再试";

// Answers every section of a mock exam on one process with a recording of
// the first `syllables_read` single syllables; the record id.
Json submit_full_exam(const BackendProcess& s, const std::string& token, std::size_t syllables_read) {
  Json papers = s.api("/test_paper/lists", {{"fast", "2"}, {"page", 1}, {"limit", 50}}, token);
  const auto paper_id = papers["data"]["lists"][0]["id"];
  const std::string url = upload_recording(s, token, "oravia/deploy/" + std::to_string(syllables_read) + ".wav",
                                           spoken_wav(s, joined(single_syllables(s, token, paper_id), syllables_read)));
  Json last;
  for (int tt = 1; tt <= 4; ++tt) {
    last = s.api("/test_paper/recordSubmit",
                 {{"paper_id", paper_id},
                  {"test_type", tt},
                  {"fast", "2"},
                  {"usage_time", tt == 4 ? 180 : 120},
                  {"payload", Json::object()},
                  {"mine_audio", url}},
                 token);
    if (last["code"] != 1 || last["data"].contains("no_recording_reason"))
      throw std::runtime_error("recordSubmit: " + last.dump());
  }
  return last["data"]["record_id"];
}

TEST(BackendDeployment, TwoProcessesServeTheSameLearners) {
  BackendProcess a;
  if (!a.on_postgres()) GTEST_SKIP() << "processes share a store on PostgreSQL only";
  BackendProcess b(BackendProcess::Sharing{}, a);

  // A code sent by one process is checked by the other; the send interval holds across both.
  const std::string m = "13811112222";
  ASSERT_EQ(a.api("/pc_user/sendSms", {{"mobile", m}, {"event", "register"}})["code"], 1);
  EXPECT_EQ(b.api("/pc_user/sendSms", {{"mobile", m}, {"event", "register"}})["msg"], kTooFrequent);
  const std::string code = a.outbox_code(m);
  ASSERT_EQ(b.api("/pc_user/register", {{"mobile", m}, {"captcha", code}, {"password", "secret123"}})["code"], 1);
  EXPECT_NE(a.api("/pc_user/register", {{"mobile", m}, {"captcha", code}, {"password", "secret123"}})["code"], 1);

  // Wrong guesses on either process count towards one lock.
  const std::string m2 = "13811113333";
  ASSERT_EQ(b.api("/pc_user/sendSms", {{"mobile", m2}, {"event", "register"}})["code"], 1);
  const std::string right = b.outbox_code(m2), wrong = right == "000000" ? "111111" : "000000";
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ((i % 2 ? a : b)
                  .api("/pc_user/register", {{"mobile", m2}, {"captcha", wrong}, {"password", "secret123"}})["msg"],
              "验证码错误");
  EXPECT_EQ(a.api("/pc_user/register", {{"mobile", m2}, {"captcha", right}, {"password", "secret123"}})["msg"],
            "验证码错误次数过多，请重新获取");

  // A session opened on one process is valid on the other, and ends on both.
  Json login = a.api("/pc_user/login", {{"mobile", m}, {"password", "secret123"}});
  ASSERT_EQ(login["code"], 1);
  const std::string token = login["data"]["userInfo"]["token"];
  Json index = b.api("/personal/index", Json::object(), token);
  ASSERT_EQ(index["code"], 1);
  EXPECT_EQ(index["data"]["userInfo"]["mobile"], m);
  ASSERT_EQ(b.api("/personal/profile", {{"nickname", "两处同学"}}, token)["code"], 1);
  EXPECT_EQ(a.api("/personal/index", Json::object(), token)["data"]["userInfo"]["nickname"], "两处同学");

  // Writes on both processes add up; the ranking read on one shows exams from both.
  ASSERT_EQ(a.api("/pc_study/report", {{"seconds", 120}}, token)["code"], 1);
  ASSERT_EQ(b.api("/pc_study/report", {{"seconds", 180}}, token)["code"], 1);
  EXPECT_EQ(a.api("/pc_study/summary", Json::object(), token)["data"]["today_text"], "5分钟");
  const std::string other = b.register_and_login("13811114444");
  if (!have_espeak()) GTEST_SKIP() << "espeak-ng not installed";
  const Json first = submit_full_exam(a, token, 100);
  const Json second = submit_full_exam(b, other, 30);
  for (const BackendProcess* reader : {&a, &b}) {
    Json rank = reader->api("/challenge/paperRecords", {{"page", 1}, {"limit", 10}}, other);
    ASSERT_EQ(rank["code"], 1) << rank.dump();
    ASSERT_EQ(rank["data"]["total"], 2) << rank.dump();
    EXPECT_EQ(rank["data"]["items"][0]["id"], first);
    EXPECT_EQ(rank["data"]["items"][0]["user_nickname"], "两处同学");
    EXPECT_EQ(rank["data"]["items"][1]["id"], second);
  }

  EXPECT_EQ(b.api("/pc_user/logout", Json::object(), token)["code"], 1);
  EXPECT_EQ(a.api("/personal/index", Json::object(), token)["code"], 401);
}

// Writers record what the backend answered with success; after SIGKILL and a
// restart on the same store every one of those writes is there.
TEST(BackendDeployment, WritesAnsweredBeforeSigkillSurviveIt) {
  BackendProcess s({"--sms-interval", "0"});
  const std::string token = s.register_and_login("13822220000");
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<std::string> registered;
  std::vector<Json> records;
  std::atomic<int> reports{0};

  auto until_killed = [&](const std::function<void(int)>& write) {
    return std::thread([&, write] {
      for (int i = 0; !stop; ++i) {
        try {
          write(i);
        } catch (const std::exception&) {  // the connection died with the process
          return;
        }
      }
    });
  };
  std::vector<std::thread> writers;
  writers.push_back(until_killed([&](int i) {
    const std::string m = "1383333" + std::to_string(1000 + i);
    if (s.api("/pc_user/sendSms", {{"mobile", m}, {"event", "register"}})["code"] != 1) return;
    Json r = s.api("/pc_user/register", {{"mobile", m}, {"captcha", s.outbox_code(m)}, {"password", "secret123"}});
    if (r["code"] == 1) {
      std::lock_guard lock(mutex);
      registered.push_back(m);
    }
  }));
  writers.push_back(until_killed([&](int) {
    if (s.api("/pc_study/report", {{"seconds", 60}}, token)["code"] == 1) ++reports;
  }));
  writers.push_back(until_killed([&](int) {
    Json papers = s.api("/test_paper/lists", {{"fast", "2"}}, token);
    Json r = s.api("/test_paper/recordSubmit",
                   {{"paper_id", papers["data"]["lists"][0]["id"]},
                    {"test_type", 4},
                    {"usage_time", 180},
                    {"payload", {{"speaking_ms", 170000}, {"fluency", 80}}}},
                   token);
    if (r["code"] == 1) {
      std::lock_guard lock(mutex);
      records.push_back(r["data"]["record_id"]);
    }
  }));

  // Kill once every kind of write has been answered at least a few times.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (registered.size() >= 3 && records.size() >= 5 && reports >= 5) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "writes did not get going";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  s.kill_now();
  stop = true;
  for (auto& w : writers) w.join();

  s.restart();
  std::lock_guard lock(mutex);
  for (const auto& m : registered)
    EXPECT_EQ(s.api("/pc_user/login", {{"mobile", m}, {"password", "secret123"}})["code"], 1) << m;
  for (const auto& id : records) EXPECT_EQ(s.api("/challenge/transcript", {{"record_id", id}}, token)["code"], 1) << id;
  Json summary = s.api("/pc_study/summary", Json::object(), token);
  ASSERT_EQ(summary["code"], 1);
  int minutes = 0;
  for (const auto& day : summary["data"]["recent"]) minutes += day["minutes"].get<int>();
  // Each answered report is stored; at most the one in flight at the kill was stored unanswered.
  EXPECT_GE(minutes, reports.load());
  EXPECT_LE(minutes, reports.load() + 1);
}

}  // namespace
}  // namespace kelvox::backend::testing
