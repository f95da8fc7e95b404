// Drives the real backend over HTTP on a free loopback port with a temporary database.
#include <gtest/gtest.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "backend_harness.hpp"
#include "raw_connection.hpp"

namespace kelvox::backend::testing {
namespace {

class BackendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new BackendProcess(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static BackendProcess& server() { return *server_; }
  // Distinct numbers per test keep the shared server's rate limit out of the way.
  static std::string mobile(int n) { return "1390000" + std::to_string(1000 + n); }

  static BackendProcess* server_;
};
BackendProcess* BackendTest::server_ = nullptr;

TEST_F(BackendTest, RegisterLoginPersonalIndexAndLogout) {
  const std::string m = mobile(1);
  const std::string token = server().register_and_login(m);
  Json index = server().api("/personal/index", Json::object(), token);
  ASSERT_EQ(index["code"], 1);
  const Json& info = index["data"]["userInfo"];
  EXPECT_EQ(info["mobile"], m);
  for (const char* f :
       {"id", "user_id", "nickname", "username", "name", "admission_ticket", "avatar", "mock_exam_avatar"})
    EXPECT_TRUE(info.contains(f)) << f;
  EXPECT_FALSE(info["admission_ticket"].get<std::string>().empty());
  for (const char* f : {"platform_wechat", "wechat_or_code", "platform_mobile"})
    EXPECT_TRUE(index["data"].contains(f)) << f;

  EXPECT_EQ(server().api("/pc_user/logout", Json::object(), token)["code"], 1);
  Json after = server().api("/personal/index", Json::object(), token);
  EXPECT_EQ(after["code"], 401);
  EXPECT_FALSE(after["msg"].get<std::string>().empty());
  EXPECT_EQ(server().api("/personal/index")["code"], 401);  // no token at all
  EXPECT_EQ(server().api("/personal/index", Json::object(), "not-a-token")["code"], 401);
}

TEST_F(BackendTest, TokenIsStoredHashedAndPasswordWithArgon2id) {
  const std::string m = mobile(2);
  const std::string token = server().register_and_login(m, "Passw0rd!");
  const std::string stored = server().stored_text();
  EXPECT_EQ(stored.find(token), std::string::npos);
  EXPECT_EQ(stored.find("Passw0rd!"), std::string::npos);
  EXPECT_NE(stored.find("$argon2id$"), std::string::npos);
  EXPECT_NE(stored.find(m), std::string::npos);  // the store was read at all
}

TEST_F(BackendTest, SignInFailuresAnswerAClearMessage) {
  const std::string m = mobile(3);
  server().register_and_login(m, "rightpass");
  struct Case {
    const char* name;
    std::string mobile, password;
  };
  for (const auto& c : std::vector<Case>{{"wrong password", m, "wrongpass"},
                                         {"unknown number", mobile(99), "rightpass"},
                                         {"empty password", m, ""}}) {
    Json r = server().api("/pc_user/login", {{"mobile", c.mobile}, {"password", c.password}});
    EXPECT_NE(r["code"], 1) << c.name;
    EXPECT_EQ(r["msg"], "手机号或密码错误") << c.name;
    EXPECT_FALSE(r["data"].is_object() && r["data"].contains("userInfo")) << c.name;
  }
}

TEST_F(BackendTest, SmsCodesAreRateLimitedAndChecked) {
  const std::string m = mobile(4);
  Json first = server().api("/pc_user/sendSms", {{"mobile", m}, {"event", "register"}});
  ASSERT_EQ(first["code"], 1);
  const std::string code = server().outbox_code(m);
  EXPECT_EQ(code.size(), 6u);
  Json again = server().api("/pc_user/sendSms", {{"mobile", m}, {"event", "register"}});
  EXPECT_NE(again["code"], 1);
  EXPECT_EQ(again["msg"], "验证码发送过于频繁，请稍后再试");
  EXPECT_EQ(server().outbox_code(m), code);  // nothing new was written

  // Bad input is refused with a reason and sends nothing.
  EXPECT_EQ(server().api("/pc_user/sendSms", {{"mobile", "12345"}, {"event", "register"}})["msg"], "手机号格式不正确");
  EXPECT_EQ(server().api("/pc_user/sendSms", {{"mobile", mobile(5)}, {"event", "hack"}})["msg"], "短信类型不正确");
  EXPECT_EQ(server().api("/pc_user/sendSms", {{"mobile", mobile(6)}, {"event", "resetPwd"}})["msg"], "该手机号未注册");

  // A wrong code is refused; five wrong codes lock it even for the right one.
  const std::string wrong = code == "000000" ? "111111" : "000000";
  for (int i = 0; i < 5; ++i) {
    Json r = server().api("/pc_user/register", {{"mobile", m}, {"captcha", wrong}, {"password", "secret123"}});
    EXPECT_EQ(r["msg"], "验证码错误");
  }
  Json locked = server().api("/pc_user/register", {{"mobile", m}, {"captcha", code}, {"password", "secret123"}});
  EXPECT_EQ(locked["msg"], "验证码错误次数过多，请重新获取");
}

TEST_F(BackendTest, SqlLookingInputIsStoredAndReturnedVerbatim) {
  const std::string token = server().register_and_login(mobile(8));
  const std::string nick = "Robert'); DROP TABLE users;--";
  ASSERT_EQ(server().api("/personal/profile", {{"nickname", nick}}, token)["code"], 1);
  EXPECT_EQ(server().api("/personal/index", Json::object(), token)["data"]["userInfo"]["nickname"], nick);
  const std::string content = "反馈 ' OR '1'='1 \"; DELETE FROM feedback; --";
  ASSERT_EQ(server().api("/feedback/submit", {{"type", "1"}, {"content", content}, {"contact", "x"}, {"log", ""}},
                         token)["code"],
            1);
  Json list = server().api_get("/feedback/myList?limit=10", token);
  ASSERT_EQ(list["data"]["list"].size(), 1u);
  EXPECT_EQ(list["data"]["list"][0]["content"], content);
  // A LIKE pattern in a search is matched as text.
  Json papers =
      server().api("/special/papers",
                   {{"test_type", 1}, {"classify", 0}, {"page", 1}, {"limit", 20}, {"keyword", "%' OR 1=1 --"}}, token);
  EXPECT_EQ(papers["code"], 1);
  EXPECT_EQ(papers["data"]["total"], 0);
  EXPECT_EQ(server().api("/special/papers", {{"test_type", 1}, {"keyword", "%"}}, token)["data"]["total"], 0);
}

// POST /pcapi<path> from another loopback address (127.0.0.x); the JSON answer.
Json api_from(const BackendProcess& s, const char* from, const std::string& path, const Json& body,
              const std::string& token = "") {
  const std::string text = body.dump();
  RawConnection c(s.port(), from);
  c.send_all("POST /pcapi" + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) +
             "\r\nContent-Type: application/json\r\nConnection: close\r\n" +
             (token.empty() ? "" : "token: " + token + "\r\n") + "Content-Length: " + std::to_string(text.size()) +
             "\r\n\r\n" + text);
  const std::string answer = c.receive(20000);
  const auto split = answer.find("\r\n\r\n");
  return split == std::string::npos ? Json() : Json::parse(answer.substr(split + 4), nullptr, false);
}

// The lines the outbox holds for a number ("CODE" or "notice:…").
std::vector<std::string> outbox_lines(const BackendProcess& s, const std::string& mobile) {
  std::ifstream in(s.data() / "outbox.log");
  std::vector<std::string> out;
  for (std::string m, text; in >> m >> text;)
    if (m == mobile) out.push_back(text);
  return out;
}

// Guesses from elsewhere cannot lock the owner out: the back-off holds the
// guessing address, and the owner signs in from theirs.
TEST_F(BackendTest, OwnerSignsInWhileAnAttackerElsewhereFails) {
  const std::string m = mobile(19);
  server().register_and_login(m, "ownerpass");
  for (int i = 0; i < 8; ++i)
    EXPECT_NE(api_from(server(), "127.0.0.20", "/pc_user/login",
                       {{"mobile", m}, {"password", "x" + std::to_string(i)}})["code"],
              1);
  EXPECT_EQ(api_from(server(), "127.0.0.20", "/pc_user/login", {{"mobile", m}, {"password", "ownerpass"}})["msg"],
            "登录尝试过于频繁，请稍后再试");
  const Json owner = server().api("/pc_user/login", {{"mobile", m}, {"password", "ownerpass"}});
  EXPECT_EQ(owner["code"], 1) << owner.dump();
}

// Asking which numbers are registered is counted like asking for codes: the
// daily cap per number answers before the registration state does.
TEST_F(BackendTest, ProbingANumberIsCountedBeforeTheAnswer) {
  const std::string m = mobile(20);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(api_from(server(), "127.0.0.21", "/pc_user/sendSms", {{"mobile", m}, {"event", "resetPwd"}})["msg"],
              "该手机号未注册");
  EXPECT_EQ(api_from(server(), "127.0.0.21", "/pc_user/sendSms", {{"mobile", m}, {"event", "resetPwd"}})["msg"],
            "今日验证码发送次数已达上限，请明天再试");
  EXPECT_TRUE(outbox_lines(server(), m).empty());
}

// A stolen session is not the account: changing the number needs the current
// password (or a code to the old number), five wrong passwords end the
// session, and every change ends the other sessions and notifies the old number.
TEST(BackendStandalone, AStolenSessionCannotChangeTheNumberOrPasswordWithoutTheSecret) {
  BackendProcess server_process({"--sms-interval", "0"});
  auto server = [&]() -> BackendProcess& { return server_process; };
  const std::string m = "13700003001", thief_number = "13700003002", new_number = "13700003003";
  const std::string owner = server().register_and_login(m, "ownerpass");
  const std::string stolen =
      server().api("/pc_user/login", {{"mobile", m}, {"password", "ownerpass"}})["data"]["userInfo"]["token"];
  // The thief's own number gets a code, which alone changes nothing.
  ASSERT_EQ(server().api("/pc_user/sendSms", {{"mobile", thief_number}, {"event", "changeMobile"}}, stolen)["code"], 1);
  const std::string thief_code = server().outbox_code(thief_number);
  Json r = server().api("/pc_user/changeMobile", {{"mobile", thief_number}, {"captcha", thief_code}}, stolen);
  EXPECT_NE(r["code"], 1);
  EXPECT_EQ(r["msg"], "请输入当前密码或原手机号收到的验证码");
  // A code "to the old number" must go to the account's own number.
  EXPECT_NE(server().api("/pc_user/sendSms", {{"mobile", thief_number}, {"event", "changeMobileOld"}}, stolen)["code"],
            1);
  // Guessing the password: four answers "wrong", the fifth ends the session.
  for (int i = 0; i < 4; ++i) {
    const bool by_number = i % 2 == 0;
    r = by_number ? server().api("/pc_user/changeMobile",
                                 {{"mobile", thief_number}, {"captcha", thief_code}, {"password", "guess"}}, stolen)
                  : server().api("/pc_user/changePwd", {{"oldPassword", "guess"}, {"password", "stolen99"}}, stolen);
    EXPECT_EQ(r["msg"], "原密码错误") << i;
  }
  r = server().api("/pc_user/changePwd", {{"oldPassword", "guess"}, {"password", "stolen99"}}, stolen);
  EXPECT_EQ(r["code"], 401);
  EXPECT_EQ(r["msg"], "原密码错误次数过多，请重新登录");
  EXPECT_EQ(server().api("/personal/index", Json::object(), stolen)["code"], 401);
  // Nothing changed: the owner still signs in with the old password and number.
  EXPECT_EQ(server().api("/personal/index", Json::object(), owner)["data"]["userInfo"]["mobile"], m);
  EXPECT_EQ(server().api("/pc_user/login", {{"mobile", m}, {"password", "ownerpass"}})["code"], 1);

  // The owner changes the number with the password; other sessions end, the old number is told.
  const std::string other =
      server().api("/pc_user/login", {{"mobile", m}, {"password", "ownerpass"}})["data"]["userInfo"]["token"];
  ASSERT_EQ(server().api("/pc_user/sendSms", {{"mobile", new_number}, {"event", "changeMobile"}}, owner)["code"], 1);
  r = server().api("/pc_user/changeMobile",
                   {{"mobile", new_number}, {"captcha", server().outbox_code(new_number)}, {"password", "ownerpass"}},
                   owner);
  ASSERT_EQ(r["code"], 1) << r.dump();
  EXPECT_EQ(server().api("/personal/index", Json::object(), other)["code"], 401);
  EXPECT_EQ(outbox_lines(server(), m).back(), "notice:mobile-changed");
  // Or with a code sent to the number it has now.
  ASSERT_EQ(server().api("/pc_user/sendSms", {{"mobile", new_number}, {"event", "changeMobileOld"}}, owner)["code"], 1);
  const std::string old_code = server().outbox_code(new_number);
  ASSERT_EQ(server().api("/pc_user/sendSms", {{"mobile", m}, {"event", "changeMobile"}}, owner)["code"], 1);
  r = server().api("/pc_user/changeMobile",
                   {{"mobile", m}, {"captcha", server().outbox_code(m)}, {"oldCaptcha", old_code}}, owner);
  ASSERT_EQ(r["code"], 1) << r.dump();
  EXPECT_EQ(outbox_lines(server(), new_number).back(), "notice:mobile-changed");
  // A password change ends the other sessions and is told to the number.
  const std::string third =
      server().api("/pc_user/login", {{"mobile", m}, {"password", "ownerpass"}})["data"]["userInfo"]["token"];
  r = server().api("/pc_user/changePwd", {{"oldPassword", "ownerpass"}, {"password", "newpass99"}}, owner);
  ASSERT_EQ(r["code"], 1) << r.dump();
  EXPECT_EQ(server().api("/personal/index", Json::object(), third)["code"], 401);
  EXPECT_EQ(server().api("/personal/index", Json::object(), owner)["code"], 1);
  EXPECT_EQ(outbox_lines(server(), m).back(), "notice:password-changed");
}

// The feedback screen's five types come back with the screen's own labels.
TEST_F(BackendTest, FeedbackTypesAreTheScreensFive) {
  const std::string token = server().register_and_login(mobile(18));
  const std::vector<std::pair<std::string, std::string>> types = {{"bug", "功能异常"},
                                                                  {"question", "使用疑问"},
                                                                  {"content", "内容错误"},
                                                                  {"suggest", "功能建议"},
                                                                  {"other", "其他"}};
  for (const auto& [key, label] : types)
    ASSERT_EQ(server().api("/feedback/submit", {{"type", key}, {"content", "反馈：" + key}}, token)["code"], 1);
  const Json list = server().api_get("/feedback/myList?limit=10", token);
  ASSERT_EQ(list["data"]["list"].size(), types.size());
  for (const auto& entry : list["data"]["list"]) {
    const std::string key = entry["content"].get<std::string>().substr(std::string("反馈：").size());
    const auto it = std::find_if(types.begin(), types.end(), [&](const auto& t) { return t.first == key; });
    ASSERT_NE(it, types.end()) << key;
    EXPECT_EQ(entry["type_text"], it->second) << key;
  }
}

// Every endpoint of the table answers the envelope with the fields the screens read.
TEST_F(BackendTest, EveryEndpointAnswersTheEnvelope) {
  const std::string token = server().register_and_login(mobile(9));
  Json exam = server().api("/test_paper/lists", {{"fast", "2"}, {"page", 1}, {"limit", 50}, {"classify", ""}}, token);
  const auto paper_id = exam["data"]["lists"][0]["id"];
  Json submit = server().api("/test_paper/recordSubmit",
                             {{"paper_id", paper_id},
                              {"test_type", 4},
                              {"test_id", "14"},
                              {"fast", "2"},
                              {"usage_time", 170},
                              {"payload", Json::object()},
                              {"mine_audio", ""},
                              {"paper_result", ""},
                              {"challenge", ""},
                              {"complete", 1}},
                             token);
  ASSERT_EQ(submit["code"], 1) << submit.dump();
  const auto record_id = submit["data"]["record_id"];
  const auto detail_id = submit["data"]["record_details_id"];
  const std::string today = server().api("/pc_train/directory", {{"days", 30}}, token)["data"]["today"];

  struct Case {
    std::string method, path;
    Json body;
    std::vector<std::string> fields;  // "" means data itself must be present (list or object)
  };
  const std::vector<Case> cases = {
      {"POST", "/personal/index", Json::object(), {"userInfo", "platform_wechat", "wechat_or_code", "platform_mobile"}},
      {"POST", "/personal/profile", {{"nickname", "小明"}}, {}},
      {"GET", "/personal/center", nullptr, {"center"}},
      {"GET", "/personal/centerList", nullptr, {"list"}},
      {"GET", "/common/init?version=1.0.0&platform=1", nullptr, {"versionData"}},
      {"GET", "/common/versionHistory?platform=1&limit=20", nullptr, {"list"}},
      {"GET", "/configuration/contactInfo", nullptr, {"contact"}},
      {"GET", "/configuration/noticeList?platform=1", nullptr, {"lists"}},
      {"POST",
       "/feedback/submit",
       {{"type", "2"},
        {"content", "很好用的软件"},
        {"contact", ""},
        {"app_version", "2.7.1"},
        {"platform", 1},
        {"system_info", "test"},
        {"log", "log"}},
       {}},
      {"GET", "/feedback/myList?limit=10", nullptr, {"list"}},
      {"POST", "/pc_study/report", {{"seconds", 60}}, {}},
      {"GET",
       "/pc_study/summary",
       nullptr,
       {"today_text", "total_text", "total_hours", "total_days", "continuous_days", "recent"}},
      {"POST", "/practice/practiceCourse", {{"page", 1}, {"limit", 20}, {"type", ""}}, {"lists"}},
      {"POST", "/practice/PracticeDetail", {{"id", 1}, {"page", 1}, {"limit", 20}}, {"details", "lists"}},
      {"POST", "/practice/typeList", Json::object(), {""}},
      {"POST", "/test_paper/pronounceList", {{"type_id", 1}}, {"lists"}},
      {"POST", "/test_paper/pronounceDetail", {{"id", 1}}, {"details"}},
      {"POST",
       "/test_paper/followReading",
       {{"character", "八不"}, {"test_type", 1}, {"segmentation", 0}},
       {"standard_audio"}},
      {"POST", "/test_paper/lists", {{"fast", 5}, {"test_type", 1}, {"page", 1}, {"limit", 50}}, {"lists"}},
      {"POST", "/test_paper/getReadingPaperDetails", {{"id", 10}, {"test_type", 3}, {"reading_type", 3}}, {"content"}},
      {"POST", "/test_paper/fallibleList", {{"test_type", 1}, {"page", 1}, {"limit", 60}}, {"lists"}},
      {"POST", "/special/categories", Json::object(), {"categories"}},
      {"POST", "/special/classifies", {{"test_type", 1}}, {"lists"}},
      {"POST",
       "/special/papers",
       {{"test_type", 1}, {"classify", 0}, {"page", 1}, {"limit", 20}, {"keyword", ""}},
       {"lists", "total"}},
      {"POST",
       "/special/detail",
       {{"paper_id", 20}, {"test_type", 1}},
       {"id", "title", "type_text", "test_type", "groups", "ref_text", "last"}},
      {"POST", "/pc_train/directory", {{"days", 30}}, {"days", "today", "weakness"}},
      {"POST", "/pc_train/detail", {{"date", today}}, {"date", "date_text", "items", "total", "done", "weakness"}},
      {"POST",
       "/pc_train/submitBatch",
       {{"date", today}, {"items", {{{"item_id", 1}, {"score", 75}}}}},
       {"done", "total"}},
      {"POST", "/test_paper/configuration", Json::object(), {"introduction_video", "special_reminder"}},
      {"POST", "/test_paper/details", {{"id", paper_id}, {"test_type", "0"}, {"fast", "0"}}, {"details"}},
      {"POST",
       "/test_paper/recordTestPaperLog",
       {{"text_type", 4}, {"fast", "2"}, {"test_paper_id", paper_id}, {"content", Json::object()}},
       {}},
      {"POST",
       "/test_paper/renewRecordDetail",
       {{"record_details_id", detail_id}, {"mine_audio", "http://x/a.wav"}, {"zy_audio_url", ""}},
       {}},
      {"POST", "/test_paper/recordDetail", {{"id", record_id}, {"test_type", "0"}}, {"details"}},
      {"POST", "/test_paper/aiAnalyze", {{"details_id", detail_id}}, {"ai_status"}},
      {"POST",
       "/test_paper/recordList",
       {{"page", 1}, {"limit", 15}, {"fast", ""}, {"statistical_chart", 0}},
       {"lists", "test_total"}},
      {"POST",
       "/challenge/transcript",
       {{"record_id", record_id}},
       {"monosyllable_score", "polysyllabic_score", "reading_score", "proposition_score", "total_score",
        "testing_level"}},
      {"POST", "/challenge/paperRecords", {{"page", 1}, {"limit", 50}, {"desktop", true}}, {"items", "total"}},
  };
  std::set<std::string> covered;
  for (const auto& c : cases) {
    std::vector<std::string> h = {"Authorization: Bearer " + token};
    Reply r = server().request(c.method, "/pcapi" + c.path, c.body.is_null() ? "" : c.body.dump(), h);
    Json j = r.json();
    ASSERT_TRUE(j.is_object()) << c.path << " " << r.body;
    EXPECT_EQ(j["code"], 1) << c.path << " " << r.body.substr(0, 300);
    EXPECT_TRUE(j.contains("msg") && j["msg"].is_string()) << c.path;
    for (const auto& f : c.fields) {
      if (f.empty()) EXPECT_TRUE(j["data"].is_array() && !j["data"].empty()) << c.path;
      else EXPECT_TRUE(j["data"].contains(f)) << c.path << " lacks " << f;
    }
    covered.insert(c.path.substr(0, c.path.find('?')));
    // Without a session every one of these is refused with 401.
    if (c.path.rfind("/common/init", 0) != 0 && c.path.rfind("/common/versionHistory", 0) != 0 &&
        c.path.rfind("/configuration/contactInfo", 0) != 0) {
      Reply anon = server().request(c.method, "/pcapi" + c.path, c.body.is_null() ? "" : c.body.dump());
      EXPECT_EQ(anon.json()["code"], 401) << c.path;
    }
  }
  // The account endpoints, the upload and the judging endpoints have tests of their own.
  EXPECT_EQ(covered.size(), cases.size());
}

TEST_F(BackendTest, DailySetAndProgress) {
  const std::string token = server().register_and_login(mobile(16));
  Json dir = server().api("/pc_train/directory", {{"days", 30}}, token);
  ASSERT_EQ(dir["data"]["days"].size(), 30u);
  const std::string today = dir["data"]["today"];
  EXPECT_EQ(dir["data"]["days"][0]["date"], today);
  Json day = server().api("/pc_train/detail", {{"date", today}}, token);
  const Json& items = day["data"]["items"];
  ASSERT_EQ(items.size(), 100u);
  int chars = 0;
  for (const auto& it : items) chars += it["kind"] == "字";
  EXPECT_EQ(chars, 50);
  EXPECT_EQ(server().api("/pc_train/detail", {{"date", today}}, token)["data"]["items"], items);  // stable for the day
  Json batch = server().api(
      "/pc_train/submitBatch",
      {{"date", today},
       {"items", {{{"item_id", items[0]["id"]}, {"score", 80}}, {{"item_id", items[1]["id"]}, {"score", 500}}}}},
      token);
  EXPECT_EQ(batch["data"]["done"], 2);
  EXPECT_EQ(batch["data"]["total"], 100);
  Json again = server().api("/pc_train/detail", {{"date", today}}, token);
  EXPECT_EQ(again["data"]["items"][1]["score"], 100);  // clamped
  EXPECT_EQ(server().api("/pc_train/detail", {{"date", "2001-01-01"}}, token)["msg"], "只能查看最近30天的训练");
  EXPECT_EQ(server().api("/pc_train/detail", {{"date", "today'--"}}, token)["msg"], "日期格式不正确");
  EXPECT_NE(server().api("/pc_train/submitBatch", {{"date", today}, {"items", "x"}}, token)["code"], 1);
}

TEST_F(BackendTest, PagingOfSpecialPapersAndRecords) {
  const std::string token = server().register_and_login(mobile(10));
  Json all = server().api("/special/papers", {{"test_type", 1}, {"classify", 0}, {"page", 1}, {"limit", 100}}, token);
  const auto total = all["data"]["total"].get<int>();
  ASSERT_GE(total, 5);
  std::set<int> seen;
  for (int page = 1; page <= (total + 1) / 2; ++page) {
    Json p = server().api("/special/papers", {{"test_type", 1}, {"classify", 0}, {"page", page}, {"limit", 2}}, token);
    EXPECT_EQ(p["data"]["total"], total);
    for (const auto& e : p["data"]["lists"]) EXPECT_TRUE(seen.insert(e["id"].get<int>()).second);
  }
  EXPECT_EQ(static_cast<int>(seen.size()), total);
  Json beyond = server().api("/special/papers", {{"test_type", 1}, {"page", 999}, {"limit", 2}}, token);
  EXPECT_TRUE(beyond["data"]["lists"].empty());
  // Nonsense paging is clamped, not an error.
  Json odd = server().api("/special/papers", {{"test_type", 1}, {"page", -3}, {"limit", "abc"}}, token);
  EXPECT_EQ(odd["code"], 1);

  // Three exams, paged one per page.
  Json exams = server().api("/test_paper/lists", {{"fast", "2"}, {"page", 1}, {"limit", 50}}, token);
  for (const auto& p : exams["data"]["lists"])
    server().api(
        "/test_paper/recordSubmit",
        {{"paper_id", p["id"]}, {"test_type", 1}, {"payload", Json::object()}, {"usage_time", 100}, {"fast", "2"}},
        token);
  Json page2 = server().api("/test_paper/recordList", {{"page", 2}, {"limit", 1}, {"days", 7}}, token);
  EXPECT_EQ(page2["data"]["test_total"], exams["data"]["lists"].size());
  EXPECT_EQ(page2["data"]["lists"].size(), 1u);
}

std::string b64url(const unsigned char* d, std::size_t n) {
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_URLSAFE), '\0');
  sodium_bin2base64(out.data(), out.size(), d, n, sodium_base64_VARIANT_URLSAFE);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string upload_token(const std::string& ak, const std::string& sk, const std::string& policy) {
  const std::string enc = b64url(reinterpret_cast<const unsigned char*>(policy.data()), policy.size());
  unsigned char mac[20];
  unsigned int len = 0;
  HMAC(EVP_sha1(), sk.data(), static_cast<int>(sk.size()), reinterpret_cast<const unsigned char*>(enc.data()),
       enc.size(), mac, &len);
  return ak + ":" + b64url(mac, len) + ":" + enc;
}

Reply form_upload(const BackendProcess& s, const std::string& token, const std::string& key, const std::string& data) {
  CURL* curl = curl_easy_init();
  curl_mime* mime = curl_mime_init(curl);
  auto add = [&](const char* name, const std::string& value, const char* filename = nullptr) {
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, name);
    curl_mime_data(part, value.data(), value.size());
    if (filename) curl_mime_filename(part, filename);
  };
  add("token", token);
  add("key", key);
  add("file", data, "recording.wav");
  Reply r = s.request("POST", "/storage/upload", "", {}, mime);
  curl_mime_free(mime);
  curl_easy_cleanup(curl);
  return r;
}

TEST_F(BackendTest, ObjectStorageChecksTheUploadToken) {
  const std::string ak = BackendProcess::kAccessKey, sk = BackendProcess::kSecretKey;
  const long now = static_cast<long>(time(nullptr));
  auto policy = [](long deadline, const std::string& scope) {
    return "{\"deadline\":" + std::to_string(deadline) + ",\"scope\":\"" + scope + "\"}";
  };
  const std::string good = upload_token(ak, sk, policy(now + 3600, "lorvex"));
  struct Case {
    const char* name;
    std::string token, key;
    long status;
  };
  const std::vector<Case> refused = {
      {"bad sign", upload_token(ak, "x" + sk.substr(1), policy(now + 3600, "lorvex")), "oravia/a.wav", 401},
      {"expired deadline", upload_token(ak, sk, policy(now - 10, "lorvex")), "oravia/b.wav", 401},
      {"wrong scope", upload_token(ak, sk, policy(now + 3600, "other")), "oravia/c.wav", 401},
      {"unknown access key", upload_token("AK" + ak.substr(2, 30), sk, policy(now + 3600, "lorvex")), "oravia/d.wav",
       401},
      {"not a token", "garbage", "oravia/e.wav", 401},
      {"key with ..", good, "oravia/../../escape.wav", 400},
      {"absolute key", good, "/etc/passwd", 400},
  };
  for (const auto& c : refused) {
    Reply r = form_upload(server(), c.token, c.key, "RIFF....");
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_TRUE(r.json().contains("error")) << c.name << " " << r.body;
  }
  EXPECT_FALSE(std::filesystem::exists(server().data() / "escape.wav"));
  EXPECT_FALSE(std::filesystem::exists(server().data().parent_path() / "escape.wav"));

  Reply ok = form_upload(server(), good, "oravia/2026-12-13/10-00/rec 1.wav", "hello bytes");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.json()["key"], "oravia/2026-12-13/10-00/rec 1.wav");
  EXPECT_EQ(ok.json()["hash"].get<std::string>().size(), 28u);
  Reply served = server().request("GET", "/storage/oravia/2026-12-13/10-00/rec%201.wav");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, "hello bytes");
  // The same key with other bytes is refused; the object stays as it was.
  EXPECT_EQ(form_upload(server(), good, "oravia/2026-12-13/10-00/rec 1.wav", "other").status, 614);
  EXPECT_EQ(server().request("GET", "/storage/oravia/2026-12-13/10-00/rec%201.wav").body, "hello bytes");
  EXPECT_EQ(server().request("GET", "/storage/..%2F..%2Fsecrets.json").status, 404);
}

Json decoded_policy(const std::string& token) {
  const std::string enc = token.substr(token.rfind(':') + 1);
  std::string out(enc.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), enc.data(), enc.size(), nullptr, &len,
                        nullptr, sodium_base64_VARIANT_URLSAFE) != 0)
    return Json();
  out.resize(len);
  return Json::parse(out, nullptr, false);
}

std::string tiny_wav() {
  std::string w = "RIFF";
  w += std::string("\x2c\x00\x00\x00", 4) + "WAVEfmt ";
  w.resize(44, '\0');
  w += std::string(64, '\x01');
  return w;
}

// The page holds no secret: a signed-in learner gets short-lived tokens from the backend.
TEST_F(BackendTest, TokensAreIssuedToSignedInLearnersOnly) {
  for (const char* path : {"/speech/eval_token", "/storage/upload_token"}) {
    EXPECT_EQ(server().api(path)["code"], 401) << path;
    EXPECT_EQ(server().api(path, Json::object(), "not-a-session")["code"], 401) << path;
  }
  const std::string token = server().register_and_login(mobile(40));
  Json eval = server().api("/speech/eval_token", Json::object(), token);
  ASSERT_EQ(eval["code"], 1) << eval.dump();
  EXPECT_GE(eval["data"]["token"].get<std::string>().size(), 16u);
  EXPECT_GT(eval["data"]["expiresIn"].get<int>(), 0);
  EXPECT_LE(eval["data"]["expiresIn"].get<int>(), 600);
  EXPECT_EQ(eval.dump().find("0123456789abcdef"), std::string::npos);  // never the secret itself

  Json upload = server().api("/storage/upload_token", Json::object(), token);
  ASSERT_EQ(upload["code"], 1) << upload.dump();
  const std::string up = upload["data"]["uploadToken"];
  EXPECT_EQ(up.rfind(std::string(BackendProcess::kAccessKey) + ":", 0), 0u);
  EXPECT_EQ(up.find(BackendProcess::kSecretKey), std::string::npos);
  const Json policy = decoded_policy(up);
  ASSERT_TRUE(policy.is_object()) << up;
  const long now = static_cast<long>(time(nullptr));
  EXPECT_EQ(policy["scope"], "lorvex");
  EXPECT_EQ(policy["insertOnly"], 1);
  EXPECT_GT(policy["deadline"].get<long>(), now);
  EXPECT_LE(policy["deadline"].get<long>(), now + 15 * 60 + 1);
  EXPECT_EQ(upload["data"]["deadline"], policy["deadline"]);
  EXPECT_EQ(upload["data"]["uploadHost"], server().origin() + "/storage/upload");
  EXPECT_TRUE(policy["fsizeLimit"].is_number_integer());
  EXPECT_NE(policy["mimeLimit"].get<std::string>().find("audio/wav"), std::string::npos);
}

// The storage stand-in enforces the limits written into the put policy.
TEST_F(BackendTest, ObjectStorageEnforcesThePutPolicy) {
  const std::string token = server().register_and_login(mobile(41));
  const std::string up = server().api("/storage/upload_token", Json::object(), token)["data"]["uploadToken"];
  const long limit = decoded_policy(up)["fsizeLimit"].get<long>();
  struct Case {
    const char* name;
    std::string bytes;
    long status;
  };
  std::string too_big = tiny_wav();
  too_big.resize(static_cast<std::size_t>(limit) + 1, '\0');
  const std::vector<Case> cases = {
      {"not audio", "#!/bin/sh\necho hi\n", 403},
      {"html", "<html><script>alert(1)</script></html>", 403},
      {"over the size limit", too_big, 413},
      {"mp4 from the media recorder", std::string("\0\0\0\x18", 4) + "ftypmp42" + std::string(32, '\0'), 200},
      {"wav", tiny_wav(), 200},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string key = "oravia/policy/" + std::to_string(++n) + ".wav";
    Reply r = form_upload(server(), up, key, c.bytes);
    EXPECT_EQ(r.status, c.status) << c.name << " " << r.body.substr(0, 200);
    EXPECT_EQ(std::filesystem::exists(server().data() / "storage" / key), c.status == 200) << c.name;
  }
  // Insert only: even the same bytes under an existing key are refused.
  EXPECT_EQ(form_upload(server(), up, "oravia/policy/5.wav", tiny_wav()).status, 614);
}

TEST_F(BackendTest, TokenRequestsAreRateLimitedPerLearner) {
  const std::string a = server().register_and_login(mobile(42));
  const std::string b = server().register_and_login(mobile(43));
  int granted = 0;
  Json last;
  for (int i = 0; i < 25; ++i) {
    last = server().api("/speech/eval_token", Json::object(), a);
    if (last["code"] == 1) ++granted;
  }
  EXPECT_EQ(granted, 20);
  EXPECT_EQ(last["code"], 429);
  EXPECT_FALSE(last["msg"].get<std::string>().empty());
  // Another learner is not affected.
  EXPECT_EQ(server().api("/speech/eval_token", Json::object(), b)["code"], 1);
  granted = 0;
  for (int i = 0; i < 65; ++i) granted += server().api("/storage/upload_token", Json::object(), a)["code"] == 1;
  EXPECT_EQ(granted, 60);
}

TEST_F(BackendTest, AvatarUploadAcceptsSmallImagesOnly) {
  const std::string token = server().register_and_login(mobile(11));
  auto upload = [&](const std::string& bytes, const char* filename) {
    CURL* curl = curl_easy_init();
    curl_mime* mime = curl_mime_init(curl);
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, "file");
    curl_mime_data(part, bytes.data(), bytes.size());
    curl_mime_filename(part, filename);
    Reply r = server().request("POST", "/pcapi/common/upload", "", {"Authorization: Bearer " + token}, mime);
    curl_mime_free(mime);
    curl_easy_cleanup(curl);
    return r;
  };
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    const char* filename;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"png", png, "a.png", true},
      {"text named png", "hello, not an image", "a.png", false},
      {"script", "<script>alert(1)</script>", "a.svg", false},
      {"over 2 MB", png + std::string(2 * 1024 * 1024, 'x'), "big.png", false},
  };
  for (const auto& c : cases) {
    Reply r = upload(c.bytes, c.filename);
    Json j = r.json();
    if (c.accepted) {
      ASSERT_EQ(j["code"], 1) << c.name << r.body;
      const std::string url = j["data"]["url"];
      EXPECT_EQ(j["data"]["fullurl"], url);
      Reply img = server().request("GET", url);
      EXPECT_EQ(img.status, 200);
      EXPECT_EQ(img.headers["content-type"], "image/png");
      EXPECT_EQ(server().api("/personal/profile", {{"avatar", url}}, token)["code"], 1);
      EXPECT_EQ(server().api("/personal/index", Json::object(), token)["data"]["userInfo"]["avatar"], url);
    } else {
      EXPECT_NE(r.status == 200 ? j["code"].get<int>() : 0, 1) << c.name;
      EXPECT_FALSE(j.is_discarded()) << c.name;
    }
  }
  // An avatar address from elsewhere is refused.
  EXPECT_NE(server().api("/personal/profile", {{"avatar", "http://evil.example/x.png"}}, token)["code"], 1);
}

// Synthesised speech (espeak-ng's pinyin voice) uploaded to object storage and judged.
TEST_F(BackendTest, FollowReadingJudgesARecordingAndFillsTheErrorBook) {
  if (std::system("command -v espeak-ng >/dev/null 2>&1") != 0) GTEST_SKIP() << "espeak-ng not installed";
  const std::string token = server().register_and_login(mobile(15));
  const auto wav = server().data().parent_path() / "say.wav";
  // 八 read with the fourth tone instead of the first; the others as written.
  const std::string cmd = "espeak-ng -v cmn-latn-pinyin -s 110 -w '" + wav.string() + "' 'ba4. bu4. ma3. ta1.'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(wav, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const long now = static_cast<long>(time(nullptr));
  const std::string tok = upload_token(BackendProcess::kAccessKey, BackendProcess::kSecretKey,
                                       "{\"deadline\":" + std::to_string(now + 600) + ",\"scope\":\"lorvex\"}");
  ASSERT_EQ(form_upload(server(), tok, "oravia/judge/say.wav", bytes).status, 200);
  const std::string url = server().origin() + "/storage/oravia/judge/say.wav";

  Json r = server().api("/test_paper/followReading",
                        {{"character", "八不马他"},
                         {"test_type", 1},
                         {"segmentation", 0},
                         {"mine_audio", url},
                         {"ref_text", ""},
                         {"group", 1},
                         {"group_id", 1}},
                        token);
  ASSERT_EQ(r["code"], 1) << r.dump();
  const Json& words = r["data"]["words"];
  ASSERT_EQ(words.size(), 4u);
  std::vector<std::string> bad;
  for (const auto& w : words) {
    EXPECT_TRUE(w.contains("particulars")) << w.dump();
    const int level = w.value("confidence_level", 0);
    EXPECT_TRUE(level == 0 || (level >= 1 && level <= 3)) << w.dump();
    if (level == 2 || level == 3) bad.push_back(w["text"]);
    // Every character carries its target tone's shape; a read one also its span and pitch.
    EXPECT_EQ(w["target_pitch"].size(), 32u) << w.dump();
    if (level != 0) {
      EXPECT_EQ(w["pitch"].size(), 32u) << w.dump();
      EXPECT_LT(w["start_ms"].get<int>(), w["end_ms"].get<int>()) << w.dump();
    }
  }
  EXPECT_EQ(words[0]["target_tone"], 1);
  EXPECT_EQ(r["data"]["mine_audio"], url);
  EXPECT_FALSE(r["data"]["standard_audio"].get<std::string>().empty());
  // Exactly the wrong and inexact characters are in the error book.
  Json book = server().api("/test_paper/fallibleList", {{"test_type", 1}, {"page", 1}, {"limit", 60}}, token);
  std::vector<std::string> listed;
  for (const auto& e : book["data"]["lists"]) listed.push_back(e["word"][0]["text"]);
  std::sort(bad.begin(), bad.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, bad);

  // An address that is not one of ours is refused with a reason.
  Json foreign =
      server().api("/test_paper/followReading",
                   {{"character", "八"}, {"test_type", 1}, {"mine_audio", "http://evil.example/x.wav"}}, token);
  EXPECT_EQ(foreign["code"], 0);
  EXPECT_EQ(foreign["msg"], "录音地址无效或录音不存在，请重新录制");
}

// The evaluator's judgement of initials and finals reaches the practice answer
// unchanged: 资源 read where 支援 is shown marks 支 with what was heard.
TEST_F(BackendTest, FollowReadingCarriesTheInitialAndFinalJudgements) {
  if (std::system("command -v espeak-ng >/dev/null 2>&1") != 0) GTEST_SKIP() << "espeak-ng not installed";
  const std::string token = server().register_and_login(mobile(18));
  const long now = static_cast<long>(time(nullptr));
  const std::string tok = upload_token(BackendProcess::kAccessKey, BackendProcess::kSecretKey,
                                       "{\"deadline\":" + std::to_string(now + 600) + ",\"scope\":\"lorvex\"}");
  auto judge = [&](const std::string& name, const std::string& pinyin) {
    const auto wav = server().data().parent_path() / (name + ".wav");
    const std::string cmd = "espeak-ng -v cmn-latn-pinyin -w '" + wav.string() + "' '" + pinyin + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(wav, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(form_upload(server(), tok, "oravia/judge/" + name + ".wav", bytes).status, 200);
    return server().api("/test_paper/followReading",
                        {{"character", "支援"},
                         {"test_type", 1},
                         {"segmentation", 0},
                         {"mine_audio", server().origin() + "/storage/oravia/judge/" + name + ".wav"},
                         {"ref_text", "支(zhi1)援(yuan2)"},
                         {"group", 1},
                         {"group_id", 1}},
                        token);
  };
  // The word comes back as one word of two characters.
  auto first = [](const Json& answer) -> const Json& { return answer["data"]["words"][0][0]; };
  const Json confused = judge("zi-yuan", "zi1 yuan2.");
  ASSERT_EQ(confused["code"], 1) << confused.dump();
  ASSERT_TRUE(confused["data"]["words"][0].is_array()) << confused.dump();
  const Json& zhi = first(confused);
  EXPECT_EQ(zhi["confidence_level"], 3) << zhi.dump();
  EXPECT_EQ(zhi["particulars"]["consonant"], "zh") << zhi.dump();
  EXPECT_EQ(zhi["particulars"]["heard_consonant"], "z") << zhi.dump();
  EXPECT_TRUE(zhi["particulars"]["consonant_value"].is_number()) << zhi.dump();
  EXPECT_EQ(zhi["particulars"]["reasons"], Json::array({"应读 zh，读成 z"})) << zhi.dump();

  const Json right = judge("zhi-yuan", "zhi1 yuan2.");
  ASSERT_EQ(right["code"], 1) << right.dump();
  const Json& good = first(right);
  EXPECT_NE(good["confidence_level"], 3) << good.dump();
  EXPECT_FALSE(good["particulars"].contains("heard_consonant")) << good.dump();
  EXPECT_TRUE(good["particulars"]["consonant_value"].is_number()) << good.dump();
  EXPECT_EQ(good["particulars"]["reasons"], Json::array()) << good.dump();
}

// The deductions themselves are unit-tested (score_single and the others);
// the judged answers are in exam_scoring_test. Here: what the page reports is
// never scored, and how sections join an exam.
TEST_F(BackendTest, ExamSectionsIgnoreThePagesFiguresAndJoinTheirExam) {
  const std::string token = server().register_and_login(mobile(12));
  Json papers = server().api("/test_paper/lists", {{"fast", "2"}, {"page", 1}, {"limit", 50}}, token);
  const auto paper_id = papers["data"]["lists"][0]["id"];
  // Per-character levels as the engine result carries them: 95 correct, 3 inexact, 2 wrong.
  Json details = Json::array();
  for (int i = 0; i < 100; ++i) details.push_back({{"confidence_level", i < 95 ? 1 : i < 98 ? 2 : 3}});
  Json r1 = server().api("/test_paper/recordSubmit",
                         {{"paper_id", paper_id},
                          {"test_type", 1},
                          {"fast", "2"},
                          {"usage_time", 120},
                          {"payload", {{"details", details}}}},
                         token);
  ASSERT_EQ(r1["code"], 1);
  const auto record = r1["data"]["record_id"];
  Json t = server().api("/challenge/transcript", {{"record_id", record}}, token);
  EXPECT_DOUBLE_EQ(t["data"]["monosyllable_score"].get<double>(), 0.0);  // no recording: nothing was read
  EXPECT_DOUBLE_EQ(t["data"]["total_score"].get<double>(), 0.0);
  EXPECT_EQ(t["data"]["testing_level"]["title"], "不入级");
  Json detail = server().api("/test_paper/recordDetail", {{"id", record}, {"test_type", "0"}}, token);
  const Json& mono = detail["data"]["details"]["monosyllable"];
  EXPECT_EQ(mono["error_number"], 100);
  EXPECT_EQ(mono["words"].size(), 100u);
  EXPECT_EQ(mono["words"][0][0]["confidence_level"], 3);
  EXPECT_EQ(mono["no_recording_reason"], "未提交录音");
  EXPECT_FALSE(mono["standard_audio"].get<std::string>().empty());
  // The first section opens a new exam; later ones join it.
  Json r2 = server().api("/test_paper/recordSubmit",
                         {{"paper_id", paper_id},
                          {"test_type", 1},
                          {"fast", "2"},
                          {"usage_time", 120},
                          {"payload", {{"details", details}}}},
                         token);
  ASSERT_EQ(r2["code"], 1);
  EXPECT_NE(r2["data"]["record_id"], record);
  Json r3 = server().api(
      "/test_paper/recordSubmit",
      {{"paper_id", paper_id}, {"test_type", 2}, {"fast", "2"}, {"usage_time", 60}, {"payload", Json::object()}},
      token);
  EXPECT_EQ(r3["data"]["record_id"], r2["data"]["record_id"]);
  // Another learner cannot read it.
  const std::string other = server().register_and_login(mobile(13));
  EXPECT_NE(server().api("/challenge/transcript", {{"record_id", record}}, other)["code"], 1);
}

TEST_F(BackendTest, TopicAnalysisRunsThenFinishes) {
  const std::string token = server().register_and_login(mobile(14));
  Json papers = server().api("/test_paper/lists", {{"fast", "2"}}, token);
  Json r = server().api("/test_paper/recordSubmit",
                        {{"paper_id", papers["data"]["lists"][0]["id"]},
                         {"test_type", 4},
                         {"usage_time", 180},
                         {"paper_result", "我的一天"},
                         {"payload", {{"speaking_ms", 150000}, {"fluency", 80}}}},
                        token);
  ASSERT_EQ(r["code"], 1);
  const auto detail_id = r["data"]["record_details_id"];
  EXPECT_EQ(server().api("/test_paper/aiAnalyze", {{"details_id", detail_id}}, token)["data"]["ai_status"], 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  Json done = server().api("/test_paper/aiAnalyze", {{"details_id", detail_id}}, token);
  ASSERT_EQ(done["data"]["ai_status"], 1);
  const Json& a = done["data"]["analysis"];
  EXPECT_FALSE(a["summary"].get<std::string>().empty());
  EXPECT_EQ(a["dimensions"].size(), 4u);
  EXPECT_FALSE(a["suggestions"].empty());
  EXPECT_EQ(a["text_punctuated"], "我的一天");
  // The page's own figures (150 s of speech, fluency 80) are not scored without a recording.
  EXPECT_DOUBLE_EQ(
      server()
          .api("/challenge/transcript", {{"record_id", r["data"]["record_id"]}}, token)["data"]["proposition_score"]
          .get<double>(),
      0.0);
}

TEST_F(BackendTest, CorsForLoopbackAndTheAppScheme) {
  for (const auto& [origin, allowed] :
       std::vector<std::pair<std::string, bool>>{{"http://127.0.0.1:1420", true},
                                                 {"http://localhost:1420", true},
                                                 {"kelvox://localhost", true},
                                                 {"https://evil.example", false},
                                                 {"http://127.0.0.1.evil.example", false},
                                                 {"http://localhost:1420@evil", false}}) {
    Reply pre = server().request("OPTIONS", "/pcapi/personal/index", "",
                                 {"Origin: " + origin, "Access-Control-Request-Method: POST",
                                  "Access-Control-Request-Headers: authorization,token,dealer-unique"});
    if (allowed) {
      EXPECT_EQ(pre.status, 204) << origin;
      EXPECT_EQ(pre.headers["access-control-allow-origin"], origin);
      EXPECT_NE(pre.headers["access-control-allow-headers"].find("dealer-unique"), std::string::npos);
    } else {
      EXPECT_EQ(pre.headers.count("access-control-allow-origin"), 0u) << origin;
    }
  }
}

TEST_F(BackendTest, UnknownPathsAndBadBodiesAnswerClearly) {
  Reply r = server().request("POST", "/pcapi/no/such/endpoint", "{}");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.json()["code"], 404);
  Reply bad = server().request("POST", "/pcapi/pc_user/login", "{not json");
  EXPECT_EQ(bad.json()["msg"], "请求数据格式错误");
  Reply big = server().request("POST", "/pcapi/pc_user/login", std::string(2 * 1024 * 1024, 'a'));
  EXPECT_EQ(big.status, 413);
}

TEST(BackendStandalone, ResetAndChangePassword) {
  BackendProcess server_process({"--sms-interval", "1"});
  auto server = [&]() -> BackendProcess& { return server_process; };
  const std::string m = "13700002222";
  const std::string token = server().register_and_login(m, "oldpass1");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_EQ(server().api("/pc_user/sendSms", {{"mobile", m}, {"event", "resetPwd"}})["code"], 1);
  Json reset = server().api("/pc_user/resetPwd",
                            {{"mobile", m}, {"captcha", server().outbox_code(m)}, {"password", "newpass2"}});
  ASSERT_EQ(reset["code"], 1);
  EXPECT_EQ(server().api("/personal/index", Json::object(), token)["code"], 401);  // reset ends sessions
  Json login = server().api("/pc_user/login", {{"mobile", m}, {"password", "newpass2"}});
  ASSERT_EQ(login["code"], 1);
  const std::string t2 = login["data"]["userInfo"]["token"];
  EXPECT_EQ(server().api("/pc_user/changePwd", {{"oldPassword", "bad"}, {"password", "third33"}}, t2)["msg"],
            "原密码错误");
  EXPECT_EQ(server().api("/pc_user/changePwd", {{"oldPassword", "newpass2"}, {"password", "third33"}}, t2)["code"], 1);
  EXPECT_EQ(server().api("/personal/index", Json::object(), t2)["code"], 1);  // stays signed in
}

TEST(BackendStandalone, TokenRefusedAfterExpiry) {
  BackendProcess s({"--token-ttl", "1"});
  const std::string token = s.register_and_login("13700001111");
  EXPECT_EQ(s.api("/personal/index", Json::object(), token)["code"], 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(s.api("/personal/index", Json::object(), token)["code"], 401);
}

// A minisign signature file whose trusted comment is a release record.
std::string signature_with(const std::string& trusted_comment) {
  return "untrusted comment: signature from minisign secret key\nRWQ...\ntrusted comment: " + trusted_comment +
         "\nAAAA\n";
}

TEST(BackendStandalone, UpdateManifestForSignedPackagesOnly) {
  BackendProcess s;
  EXPECT_EQ(s.request("GET", "/api/version/latest").status, 204);
  const auto dir = s.data() / "updates" / "windows-x86_64";
  std::filesystem::create_directories(dir);
  // Packages that are never offered, whatever their file names say.
  std::ofstream(dir / "kelvox-2.9.0.msi") << "package";  // unsigned
  std::ofstream(dir / "kelvox-2.9.1.msi") << "package";  // a signature without a release record
  std::ofstream(dir / "kelvox-2.9.1.msi.sig") << "untrusted comment: sig\nRWQ...\n";
  std::ofstream(dir / "kelvox-2.9.2.msi") << "package";  // a record for another target
  std::ofstream(dir / "kelvox-2.9.2.msi.sig") << signature_with("kelvox 2.9.2 linux-x86_64");
  std::ofstream(dir / "kelvox-2.9.3-rc.1.msi") << "package";  // a pre-release: its record is no release
  std::ofstream(dir / "kelvox-2.9.3-rc.1.msi.sig") << signature_with("kelvox 2.9.3-rc.1 windows-x86_64");
  EXPECT_EQ(s.request("GET", "/api/version/latest").status, 204);
  // The version comes from the record, not from the name.
  std::ofstream(dir / "kelvox-setup.msi") << "package";
  std::ofstream(dir / "kelvox-setup.msi.sig") << signature_with("kelvox 2.8.0 windows-x86_64");
  Reply r = s.request("GET", "/api/version/latest");
  ASSERT_EQ(r.status, 200);
  Json m = r.json();
  EXPECT_EQ(m["version"], "2.8.0");
  EXPECT_FALSE(m["pub_date"].get<std::string>().empty());
  const Json& entry = m["platforms"]["windows-x86_64"];
  EXPECT_EQ(entry["url"], s.origin() + "/media/updates/windows-x86_64/kelvox-setup.msi");
  const Reply package = s.request("GET", entry["url"]);
  EXPECT_EQ(package.body, "package");
  const Reply signature = s.request("GET", entry["url"].get<std::string>() + ".sig");
  EXPECT_EQ(signature.status, 200);
  for (const Reply* served : {&package, &signature}) EXPECT_EQ(served->headers.at("cache-control"), "no-store");
  EXPECT_FALSE(entry["signature"].get<std::string>().empty());
  Json init = s.api_get("/common/init?version=2.7.1&platform=1");
  EXPECT_EQ(init["data"]["versionData"]["new_version"], "2.8.0");
  EXPECT_EQ(init["data"]["versionData"]["packages"]["full_msi"], entry["url"]);
  // A file release newer than every version row shows no older row's upgrade text.
  std::ofstream(dir / "kelvox-9.0.0.msi") << "package";
  std::ofstream(dir / "kelvox-9.0.0.msi.sig") << signature_with("kelvox 9.0.0 windows-x86_64");
  init = s.api_get("/common/init?version=2.7.1&platform=1");
  EXPECT_EQ(init["data"]["versionData"]["new_version"], "9.0.0");
  EXPECT_EQ(init["data"]["versionData"]["upgrade_text"], "");
  // The record may declare the unpacked size and member count after the target.
  std::ofstream(dir / "kelvox-9.1.0.msi") << "package";
  std::ofstream(dir / "kelvox-9.1.0.msi.sig") << signature_with("kelvox 9.1.0 windows-x86_64 size=4096 files=3");
  EXPECT_EQ(s.request("GET", "/api/version/latest").json()["version"], "9.1.0");
}

TEST(BackendStandalone, ShutsDownGracefullyOnSigterm) {
  BackendProcess s;
  EXPECT_EQ(s.api_get("/common/init?version=2.7.1&platform=1")["code"], 1);
  EXPECT_EQ(s.terminate(), 0);
}

// Course lessons are small real videos: WebM made from the spoken script.
TEST_F(BackendTest, LessonVideosAreWebm) {
  if (std::system("command -v gst-launch-1.0 >/dev/null 2>&1 && command -v espeak-ng >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "gst-launch-1.0 or espeak-ng not installed";
  const std::string token = server().register_and_login(mobile(17));
  Json d = server().api("/practice/PracticeDetail", {{"id", 1}, {"page", 1}, {"limit", 20}}, token);
  ASSERT_EQ(d["code"], 1);
  const std::string video = d["data"]["lists"][0]["video"];
  ASSERT_EQ(video.substr(video.size() - 5), ".webm");
  const std::string path = video.substr(video.find("/media/"));
  for (int attempt = 0; attempt < 2; ++attempt) {  // made on first play, then kept
    Reply r = server().request("GET", path);
    ASSERT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.headers["content-type"], "video/webm");
    ASSERT_GT(r.body.size(), 1000u);
    EXPECT_EQ(r.body.substr(0, 4), std::string("\x1A\x45\xDF\xA3"));  // EBML header
  }
  EXPECT_EQ(server().request("GET", "/media/lessons/999999.webm").status, 404);
}

}  // namespace
}  // namespace kelvox::backend::testing
