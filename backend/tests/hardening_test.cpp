// The backend under hostile or failing conditions: deep JSON, uploads from
// unknown senders, too many connections, guessing, a full disk and a crash in
// the middle of writes. Each runs the real server on loopback.
#include <gtest/gtest.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "backend_harness.hpp"
#include "raw_connection.hpp"

namespace kelvox::backend::testing {
namespace {

std::string b64url(const unsigned char* d, std::size_t n) {
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_URLSAFE), '\0');
  sodium_bin2base64(out.data(), out.size(), d, n, sodium_base64_VARIANT_URLSAFE);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string upload_token(long deadline_offset = 3600, const std::string& sk = BackendProcess::kSecretKey) {
  const std::string policy =
      "{\"deadline\":" + std::to_string(time(nullptr) + deadline_offset) + ",\"scope\":\"lorvex\"}";
  const std::string enc = b64url(reinterpret_cast<const unsigned char*>(policy.data()), policy.size());
  unsigned char mac[20];
  unsigned int len = 0;
  HMAC(EVP_sha1(), sk.data(), static_cast<int>(sk.size()), reinterpret_cast<const unsigned char*>(enc.data()),
       enc.size(), mac, &len);
  return std::string(BackendProcess::kAccessKey) + ":" + b64url(mac, len) + ":" + enc;
}

constexpr const char* kBoundary = "kelvoxTestBoundary";

// The form up to the start of the file's bytes (token, key, then the file part's head).
std::string form_head(const std::string& token, const std::string& key, const std::string& file_type = "") {
  std::string s;
  auto field = [&](const char* name, const std::string& value) {
    s += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
         "\r\n";
  };
  field("token", token);
  field("key", key);
  s += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"rec.wav\"\r\n";
  if (!file_type.empty()) s += "Content-Type: " + file_type + "\r\n";
  s += "\r\n";
  return s;
}
std::string form_tail() { return std::string("\r\n--") + kBoundary + "--\r\n"; }

std::string upload_request_head(int port, std::size_t length) {
  return "POST /storage/upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
         "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// A whole upload over one connection; answers the raw response.
std::string upload(const BackendProcess& s, const std::string& token, const std::string& key, const std::string& bytes,
                   const std::string& file_type = "") {
  const std::string body = form_head(token, key, file_type) + bytes + form_tail();
  RawConnection c(s.port());
  c.send_all(upload_request_head(s.port(), body.size()) + body);
  return c.receive(20000);
}

TEST(BackendHardening, DeeplyNestedJsonIsRefusedAndTheServerKeepsServing) {
  BackendProcess s;
  const std::string token = s.register_and_login("13900002001");
  for (const char* opener : {"[", "{\"a\":"}) {
    std::string deep;
    const std::size_t levels = std::string(opener) == "[" ? 500000 : 100000;
    for (std::size_t i = 0; i < levels; ++i) deep += opener;
    deep += "1";
    for (std::size_t i = 0; i < levels; ++i) deep += std::string(opener) == "[" ? "]" : "}";
    ASSERT_LT(deep.size(), 1u << 20);
    Reply r = s.request("POST", "/pcapi/personal/index", deep, {"Authorization: Bearer " + token});
    EXPECT_EQ(r.status, 400) << opener;
    EXPECT_EQ(r.json()["code"], 400) << r.body;
  }
  // Shallow nesting is still fine, and the server is alive.
  EXPECT_EQ(s.api("/personal/index", {{"x", {{"y", {1, 2, {{"z", 3}}}}}}}, token)["code"], 1);
}

TEST(BackendHardening, StorageChecksTheTokenBeforeReadingTheFile) {
  BackendProcess s;
  // A 30 MB upload announced with a bad token: the answer comes after the first
  // piece of the file, without the rest ever being sent.
  const std::string head = form_head("AK:bad:token", "oravia/big.wav");
  RawConnection c(s.port());
  ASSERT_TRUE(c.send_all(upload_request_head(s.port(), 30u << 20) + head + std::string(64 * 1024, 'x')));
  const std::string answer = c.receive(5000);
  EXPECT_EQ(status_of(answer), 401) << answer.substr(0, 200);
  EXPECT_FALSE(std::filesystem::exists(s.data() / "storage" / "oravia" / "big.wav"));
  // Nothing of it stays on disk.
  if (std::filesystem::exists(s.data() / "storage-incoming")) {
    EXPECT_TRUE(std::filesystem::is_empty(s.data() / "storage-incoming"));
  }
}

TEST(BackendHardening, StorageCapsTheSizeAndAcceptsOnlyRecordingsAndImages) {
  BackendProcess s;
  const std::string good = upload_token();
  {  // announced too large: refused at once
    RawConnection c(s.port());
    c.send_all(upload_request_head(s.port(), 60u << 20) + form_head(good, "oravia/long.wav"));
    EXPECT_EQ(status_of(c.receive(5000)), 413);
  }
  {  // a file part that grows past the cap inside an acceptable total is cut off while streaming
    RawConnection c(s.port());
    const std::size_t file = (40u << 20) + 1;
    c.send_all(upload_request_head(s.port(), (40u << 20) + 60000) + form_head(good, "oravia/sneaky.wav"));
    std::string chunk(1u << 20, 'x');
    std::size_t sent = 0;
    while (sent < file && c.send_all(chunk)) sent += chunk.size();
    EXPECT_EQ(status_of(c.receive(5000)), 413);
  }
  struct Case {
    const char* name;
    std::string key, type;
    int status;
  };
  const std::vector<Case> cases = {
      {"wav", "oravia/a.wav", "", 200},
      {"png", "avatars/a.png", "image/png", 200},
      {"svg by name", "oravia/a.svg", "", 415},
      {"html by name", "oravia/a.html", "", 415},
      {"wav named, html declared", "oravia/b.wav", "text/html", 415},
      {"no extension", "oravia/noext", "", 415},
  };
  for (const auto& c : cases) EXPECT_EQ(status_of(upload(s, good, c.key, "RIFF0000WAVE", c.type)), c.status) << c.name;
  const Reply served = s.request("GET", "/storage/oravia/a.wav");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.headers.at("x-content-type-options"), "nosniff");
  EXPECT_EQ(served.headers.at("content-type"), "audio/wav");
  // An active type placed in the folder some other way is never served as itself.
  std::ofstream(s.data() / "storage" / "planted.svg") << "<svg onload=alert(1)/>";
  const Reply planted = s.request("GET", "/storage/planted.svg");
  EXPECT_EQ(planted.headers.at("content-type"), "application/octet-stream");
  EXPECT_EQ(planted.headers.at("x-content-type-options"), "nosniff");
}

// A mono PCM WAV file: a 44-byte header and the given sample bytes.
std::string wav_file(int rate, int bits, std::string samples) {
  std::string out = "RIFF";
  auto u32 = [&](std::size_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xff));
  };
  auto u16 = [&](unsigned v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
  };
  u32(36 + samples.size());
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(static_cast<std::size_t>(rate));
  u32(static_cast<std::size_t>(rate) * static_cast<std::size_t>(bits / 8));
  u16(static_cast<unsigned>(bits / 8));
  u16(static_cast<unsigned>(bits));
  out += "data";
  u32(samples.size());
  return out + samples;
}
std::string silent_wav(int rate, std::size_t bytes) { return wav_file(rate, 8, std::string(bytes, '\x80')); }

// A recording within the upload limits (just under the token's 32 MiB) whose 16 kHz form would need gigabytes
// (32 MB at 1 kHz, or 67 minutes at 8 kHz) is refused from its header: the
// backend's peak memory stays small and it keeps judging.
TEST(BackendHardening, JudgingRefusesAMemoryBombFromItsHeader) {
  BackendProcess s;
  const std::string token = s.register_and_login("13900002010");
  const std::string up = s.api("/storage/upload_token", Json::object(), token)["data"]["uploadToken"];
  struct Case {
    const char* key;
    int rate;
  };
  for (const Case& c : {Case{"oravia/bomb-1k.wav", 1000}, Case{"oravia/bomb-8k.wav", 8000}}) {
    const std::string answer = upload(s, up, c.key, silent_wav(c.rate, (32u << 20) - 64), "audio/wav");
    ASSERT_EQ(status_of(answer), 200) << answer.substr(0, 300);
    const Json r = s.api("/test_paper/followReading",
                         {{"character", "八"},
                          {"test_type", 1},
                          {"segmentation", 0},
                          {"mine_audio", s.origin() + "/storage/" + c.key},
                          {"ref_text", ""},
                          {"group", 1},
                          {"group_id", 1}},
                         token);
    EXPECT_NE(r["code"], 1) << c.key << ": " << r.dump();
    ASSERT_TRUE(s.alive()) << c.key;
    const long peak = s.peak_rss_kib();
    ASSERT_GT(peak, 0);
    EXPECT_LT(peak, 300L * 1024) << c.key << ": peak resident memory " << peak / 1024 << " MiB";
  }
  EXPECT_EQ(s.api("/personal/index", Json::object(), token)["code"], 1);
}

// A school lab behind one NAT: eight learners from one address submit their
// recordings for judging at the same moment; judging queues per learner, so
// none is refused.
TEST(BackendHardening, EightLearnersBehindOneAddressAreAllJudged) {
  BackendProcess s;
  struct Learner {
    std::string token, url;
  };
  std::vector<Learner> learners;
  std::string noise(16000u * 2 * 20, '\0');  // 20 s of 16 kHz 16-bit noise: judging takes a while
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(randombytes_uniform(256) / 8);
  for (int i = 0; i < 8; ++i) {
    Learner l;
    l.token = s.register_and_login("1390000202" + std::to_string(i));
    const std::string up = s.api("/storage/upload_token", Json::object(), l.token)["data"]["uploadToken"];
    const std::string wav = wav_file(16000, 16, noise);
    const std::string key = "oravia/nat/" + std::to_string(i) + ".wav";
    const std::string answer = upload(s, up, key, wav, "audio/wav");
    ASSERT_EQ(status_of(answer), 200) << answer.substr(0, 300);
    l.url = s.origin() + "/storage/" + key;
    learners.push_back(l);
  }
  std::vector<Json> answers(learners.size());
  std::vector<std::thread> submits;
  for (std::size_t i = 0; i < learners.size(); ++i)
    submits.emplace_back([&, i] {
      answers[i] = s.api("/test_paper/followReading",
                         {{"character", "八"},
                          {"test_type", 1},
                          {"segmentation", 0},
                          {"mine_audio", learners[i].url},
                          {"ref_text", ""},
                          {"group", 1},
                          {"group_id", 1}},
                         learners[i].token);
    });
  for (auto& t : submits) t.join();
  // Noise is judged (and found to hold no speech): what matters is that no
  // submission is turned away as busy.
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_TRUE(answers[i].contains("code")) << i << ": " << answers[i].dump();
    EXPECT_NE(answers[i].value("msg", ""), "服务器繁忙，请稍后重试") << i << ": " << answers[i].dump();
  }
}

// The whole service sends at most its daily budget of codes, whoever asks.
TEST(BackendHardening, SmsHasAGlobalDailyBudget) {
  BackendProcess s({"--sms-daily-budget", "2", "--sms-interval", "0"});
  EXPECT_EQ(s.api("/pc_user/sendSms", {{"mobile", "13900002040"}, {"event", "register"}})["code"], 1);
  EXPECT_EQ(s.api("/pc_user/sendSms", {{"mobile", "13900002041"}, {"event", "register"}})["code"], 1);
  const Json third = s.api("/pc_user/sendSms", {{"mobile", "13900002042"}, {"event", "register"}});
  EXPECT_NE(third["code"], 1);
  EXPECT_EQ(third["msg"], "今日短信发送量已达上限，请明天再试");
  EXPECT_EQ(s.outbox_code("13900002042"), "");
}

// Downloads are streamed from disk with a deadline that grows with their
// size: a reader taking its time over a 32 MB recording (well past the
// 1.5 s idle time) gets every byte, and media answer byte ranges.
TEST(BackendHardening, ASlowDownloadOf32MegabytesCompletes) {
  BackendProcess s({"--header-timeout-ms", "1500"});
  const std::string token = s.register_and_login("13900002050");
  const std::string up = s.api("/storage/upload_token", Json::object(), token)["data"]["uploadToken"];
  std::string bytes = silent_wav(16000, (32u << 20) - 44);
  for (std::size_t i = 44; i < bytes.size(); i += 4096) bytes[i] = static_cast<char>(i / 4096);
  ASSERT_EQ(status_of(upload(s, up, "oravia/long.wav", bytes, "audio/wav")), 200);

  RawConnection c(s.port());
  c.send_all("GET /storage/oravia/long.wav HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) +
             "\r\nConnection: close\r\n\r\n");
  std::string got;  // read in 128 pieces with pauses: several times the idle time in all
  for (;;) {
    const std::string piece = c.receive_some(256 * 1024, 5000);
    if (piece.empty()) break;
    got += piece;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));  // about 6 MB/s at most
  }
  const auto split = got.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos) << got.substr(0, 200);
  EXPECT_EQ(status_of(got), 200) << got.substr(0, split);
  EXPECT_NE(got.substr(0, split).find("Accept-Ranges: bytes"), std::string::npos);
  ASSERT_EQ(got.size() - split - 4, bytes.size());
  EXPECT_TRUE(got.compare(split + 4, std::string::npos, bytes) == 0);

  struct Case {
    const char* range;
    long status;
    std::string body, content_range;
  };
  const std::string size = std::to_string(bytes.size());
  const std::vector<Case> cases = {
      {"bytes=44-4143", 206, bytes.substr(44, 4100), "bytes 44-4143/" + size},
      {"bytes=-10", 206, bytes.substr(bytes.size() - 10),
       "bytes " + std::to_string(bytes.size() - 10) + "-" + std::to_string(bytes.size() - 1) + "/" + size},
      {"bytes=99999999999-", 416, "", "bytes */" + size},
      {"items=0-1", 200, bytes, ""},
  };
  for (const auto& k : cases) {
    const Reply r = s.request("GET", "/storage/oravia/long.wav", "", {std::string("Range: ") + k.range});
    EXPECT_EQ(r.status, k.status) << k.range;
    EXPECT_TRUE(r.body == k.body) << k.range << ": " << r.body.size() << " bytes";
    if (!k.content_range.empty()) {
      EXPECT_EQ(r.headers.at("content-range"), k.content_range) << k.range;
    }
  }
  // Media too: a player seeking in a course video.
  const Reply media = s.request("GET", "/media/avatars/default.svg", "", {"Range: bytes=0-9"});
  EXPECT_EQ(media.status, 206);
  EXPECT_EQ(media.body.size(), 10u);
}

TEST(BackendHardening, FullDiskAnswersAClearErrorAndTheServerStaysUp) {
  // The backend may write no file larger than 4 MiB: a 6 MiB recording hits "disk full".
  BackendProcess s({}, 4l << 20);
  const std::string answer = upload(s, upload_token(), "oravia/full.wav", std::string(6u << 20, 'x'));
  EXPECT_EQ(status_of(answer), 507) << answer.substr(0, 300);
  EXPECT_NE(answer.find("storage is full"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(s.data() / "storage" / "oravia" / "full.wav"));
  EXPECT_TRUE(std::filesystem::is_empty(s.data() / "storage-incoming"));
  EXPECT_EQ(status_of(upload(s, upload_token(), "oravia/small.wav", "RIFF")), 200);
}

TEST(BackendHardening, ForeignHostNamesAreRefused) {
  BackendProcess s;
  struct Case {
    std::string host;
    int status;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:" + std::to_string(s.port()), 404},        {"localhost:" + std::to_string(s.port()), 404},
      {"attacker.example:" + std::to_string(s.port()), 421}, {"attacker.example", 421},
      {"10.1.2.3:" + std::to_string(s.port()), 421},         {"", 421}};
  for (const auto& c : cases) {
    RawConnection conn(s.port());
    conn.send_all("GET /nothing HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n");
    EXPECT_EQ(status_of(conn.receive(3000)), c.status) << c.host;
  }
}

TEST(BackendHardening, ConnectionsAreCappedPerAddressAndIdleOnesTimeOut) {
  BackendProcess s({"--max-connections-per-address", "4", "--header-timeout-ms", "600"});
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<RawConnection>(s.port(), "127.0.0.2"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  RawConnection fifth(s.port(), "127.0.0.2");
  fifth.receive(400, true);
  EXPECT_TRUE(fifth.closed());  // over the cap: closed at once
  // Another address is unaffected.
  EXPECT_EQ(s.request("GET", "/nothing").status, 404);
  // Idle connections (and one trickling its header) are closed after the header timeout.
  held[0]->send_all("GET / HTTP/1.1\r\n");
  for (auto& c : held) {
    c->receive(2000, true);
    EXPECT_TRUE(c->closed());
  }
}

TEST(BackendHardening, SignInBacksOffAfterRepeatedFailures) {
  BackendProcess s;
  const std::string m = "13900002002";
  s.register_and_login(m, "rightpass");
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(s.api("/pc_user/login", {{"mobile", m}, {"password", "wrong" + std::to_string(i)}})["msg"],
              "手机号或密码错误");
  // Even the right password waits now.
  const Json r = s.api("/pc_user/login", {{"mobile", m}, {"password", "rightpass"}});
  EXPECT_NE(r["code"], 1);
  EXPECT_EQ(r["msg"], "登录尝试过于频繁，请稍后再试");
  // Another account from the same address is not locked by it.
  s.register_and_login("13900002003", "rightpass");
}

TEST(BackendHardening, ParallelSignInGuessesAreCountedOneByOne) {
  BackendProcess s;
  const std::string m = "13900002004";
  s.register_and_login(m, "rightpass");
  std::atomic<int> refused_by_password{0};
  std::vector<std::thread> guessers;
  for (int i = 0; i < 12; ++i)
    guessers.emplace_back([&, i] {
      if (s.api("/pc_user/login", {{"mobile", m}, {"password", "guess" + std::to_string(i)}})["msg"] ==
          "手机号或密码错误")
        ++refused_by_password;
    });
  for (auto& t : guessers) t.join();
  // Only the free tries reached the password check.
  EXPECT_LE(refused_by_password.load(), 5);
}

TEST(BackendHardening, SmsGuessesHaveADailyCapThatSurvivesResends) {
  BackendProcess s({"--sms-interval", "0"});
  const std::string m = "13900002005";
  int wrong_answers = 0;
  std::string code;
  for (int round = 0; round < 4; ++round) {
    ASSERT_EQ(s.api("/pc_user/sendSms", {{"mobile", m}, {"event", "register"}})["code"], 1);
    code = s.outbox_code(m);
    const std::string wrong = code == "000000" ? "111111" : "000000";
    for (int i = 0; i < 5; ++i) {
      const Json r = s.api("/pc_user/register", {{"mobile", m}, {"captcha", wrong}, {"password", "secret123"}});
      if (r["msg"] == "验证码错误") ++wrong_answers;
    }
  }
  EXPECT_EQ(wrong_answers, 15);  // the daily cap, whatever the number of resends
  ASSERT_EQ(s.api("/pc_user/sendSms", {{"mobile", m}, {"event", "register"}})["code"], 1);
  const Json r = s.api("/pc_user/register", {{"mobile", m}, {"captcha", s.outbox_code(m)}, {"password", "secret123"}});
  EXPECT_EQ(r["msg"], "今日验证码错误次数过多，请明天再试");
}

TEST(BackendHardening, SmsSendsHaveADailyCapPerNumber) {
  BackendProcess s({"--sms-interval", "0"});
  int sent = 0;
  for (int i = 0; i < 14; ++i)
    sent += s.api("/pc_user/sendSms", {{"mobile", "13900002006"}, {"event", "register"}})["code"] == 1;
  EXPECT_EQ(sent, 10);
}

TEST(BackendHardening, EveryAnsweredWriteSurvivesSigkill) {
  BackendProcess s({"--sms-interval", "0"});
  const std::string base_token = s.register_and_login("13900003000");
  std::mutex mutex;
  std::vector<std::string> registered;
  int reported = 0;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 1; !stop && i < 60; ++i) {
      const std::string m = "139000030" + std::to_string(10 + i);
      try {
        if (s.api("/pc_user/sendSms", {{"mobile", m}, {"event", "register"}})["code"] != 1) continue;
        const Json r =
            s.api("/pc_user/register", {{"mobile", m}, {"captcha", s.outbox_code(m)}, {"password", "secret123"}});
        if (r["code"] == 1) {
          std::lock_guard lock(mutex);
          registered.push_back(m);
        }
        if (s.api("/pc_study/report", {{"seconds", 60}}, base_token)["code"] == 1) {
          std::lock_guard lock(mutex);
          ++reported;
        }
      } catch (const std::exception&) {
        return;  // the server is gone
      }
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  s.crash();
  stop = true;
  writer.join();
  s.launch();
  ASSERT_FALSE(registered.empty());
  for (const auto& m : registered)
    EXPECT_EQ(s.api("/pc_user/login", {{"mobile", m}, {"password", "secret123"}})["code"], 1) << m;
  const Json login = s.api("/pc_user/login", {{"mobile", "13900003000"}, {"password", "secret123"}});
  ASSERT_EQ(login["code"], 1);
  const Json summary =
      s.api("/pc_study/summary", Json::object(), login["data"]["userInfo"]["token"].get<std::string>());
  ASSERT_EQ(summary["code"], 1) << summary.dump();
  // Each answered report added a minute (one more may have landed unanswered).
  EXPECT_GE(summary["data"]["recent"][6]["minutes"].get<int>(), reported) << summary.dump();
}

}  // namespace
}  // namespace kelvox::backend::testing
