// Registration, sign-in, SMS codes, password and mobile changes, sign-out.
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <regex>

#include "api/accounts.hpp"
#include "api/api.hpp"
#include "http/rate_guard.hpp"

namespace kelvox::backend {
namespace {

namespace text {
constexpr const char* kBadMobile = "手机号格式不正确";
constexpr const char* kBadEvent = "短信类型不正确";
constexpr const char* kRegistered = "该手机号已注册";
constexpr const char* kNotRegistered = "该手机号未注册";
constexpr const char* kMobileTaken = "该手机号已被其他账号使用";
constexpr const char* kTooFrequent = "验证码发送过于频繁，请稍后再试";
constexpr const char* kSent = "验证码已发送";
constexpr const char* kCodeMissing = "请输入验证码";
constexpr const char* kCodeExpired = "验证码已失效，请重新获取";
constexpr const char* kCodeWrong = "验证码错误";
constexpr const char* kCodeLocked = "验证码错误次数过多，请重新获取";
constexpr const char* kShortPassword = "密码长度应为6-64位";
constexpr const char* kLoginFailed = "手机号或密码错误";
constexpr const char* kLoginOk = "登录成功";
constexpr const char* kRegisterOk = "注册成功";
constexpr const char* kResetOk = "密码重置成功";
constexpr const char* kOldPasswordWrong = "原密码错误";
constexpr const char* kPasswordChanged = "密码修改成功";
constexpr const char* kMobileChanged = "手机号修改成功";
constexpr const char* kLoggedOut = "已退出登录";
constexpr const char* kSessionExpired = "登录已过期，请重新登录";
constexpr const char* kServerError = "服务器繁忙，请稍后重试";
constexpr const char* kSignInThrottled = "登录尝试过于频繁，请稍后再试";
constexpr const char* kSmsDailyLimit = "今日验证码发送次数已达上限，请明天再试";
constexpr const char* kCodeDailyLimit = "今日验证码错误次数过多，请明天再试";
constexpr const char* kSmsServiceBusy = "今日短信发送量已达上限，请明天再试";
constexpr const char* kSecretNeeded = "请输入当前密码或原手机号收到的验证码";
constexpr const char* kSessionLocked = "原密码错误次数过多，请重新登录";
// Notices written to the outbox for the number an account had before a change.
constexpr const char* kNoticePasswordChanged = "notice:password-changed";
constexpr const char* kNoticeMobileChanged = "notice:mobile-changed";
}  // namespace text

// Guessing limits. Sign-in: every attempt is counted before the password is
// checked (so parallel guesses cannot overtake the count); from the fifth in a
// row on an account from one address it waits 30 s, doubling up to 15 min; a
// success clears it. The back-off is per (account, address), so guesses from
// elsewhere never lock the owner out. An address gets twenty attempts per 15
// minutes (successes are taken back).
constexpr RateCounter kSignInAccount{"signin_account_address", 24 * 3600};
constexpr RateCounter kSignInAddress{"signin_address", 15 * 60};
constexpr std::int64_t kAccountFreeTries = 5;
constexpr std::int64_t kAddressFreeTries = 20;
constexpr std::int64_t kMaxBackoff = 15 * 60;
// SMS: daily caps per number and per address on sends and on wrong codes;
// they do not reset when a new code is sent.
constexpr RateCounter kSmsSendsPerNumber{"sms_send_mobile", 24 * 3600};
constexpr RateCounter kSmsSendsPerAddress{"sms_send_address", 24 * 3600};
constexpr RateCounter kCodeFailsPerNumber{"code_fail_mobile", 24 * 3600};
constexpr RateCounter kCodeFailsPerAddress{"code_fail_address", 24 * 3600};
constexpr std::int64_t kMaxSendsPerNumber = 10;
constexpr std::int64_t kMaxSendsPerAddress = 100;
constexpr std::int64_t kMaxCodeFailsPerNumber = 15;
constexpr std::int64_t kMaxCodeFailsPerAddress = 40;
// Every code sent, whoever asked: a ceiling on what pumping can cost.
constexpr RateCounter kSmsSendsInAll{"sms_send_all", 24 * 3600};
// A signed-in session may get the current password wrong this often (changing
// the password or the number) before it is ended.
constexpr RateCounter kSecretFailsPerSession{"secret_fail_session", 24 * 3600};
constexpr std::int64_t kMaxSecretFails = 5;

constexpr std::int64_t kCodeLifetime = 300;
constexpr int kMaxCodeAttempts = 5;

std::string hash_password(const std::string& password) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw ApiError(500, text::kServerError);
  return out;
}

bool verify_password(const std::string& stored, const std::string& password) {
  return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

// A hash of a random password, made once with the same parameters as real ones.
const std::string& dummy_hash() {
  static const std::string hash = hash_password(random_hex(16));
  return hash;
}

void check_password(const std::string& password) {
  if (password.size() < 6 || password.size() > 64) throw ApiError(0, text::kShortPassword);
}

std::string code_hash(const std::string& mobile, const std::string& event, const std::string& code) {
  return sha256_hex(mobile + "\n" + event + "\n" + code);
}

std::mutex outbox_mutex;

// The SMS gateway's stand-in: one line per message, "MOBILE TEXT". Called only
// after the transaction that stored what the message says has committed.
void append_outbox(const App& app, const std::string& mobile, const std::string& code) {
  std::lock_guard lock(outbox_mutex);
  const auto path = app.config.data_dir / "outbox.log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw ApiError(500, text::kServerError);
  const std::string line = mobile + " " + code + "\n";
  const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  if (!ok) throw ApiError(500, text::kServerError);
}

bool mobile_registered(App& app, const std::string& mobile) {
  return app.db.query_one("SELECT id FROM users WHERE mobile = ?", {mobile}).is_object();
}

// Consumes a matching code; throws with the reason otherwise. A wrong code is
// counted in the same transaction that read the attempts, so parallel
// guesses are counted one after another.
void verify_code(App& app, const std::string& mobile, const std::string& event, const std::string& captcha,
                 const std::string& remote) {
  if (captcha.empty()) throw ApiError(0, text::kCodeMissing);
  const char* refusal = nullptr;
  app.db.transaction([&] {
    refusal = nullptr;  // a retried transaction decides afresh
    const auto now = now_seconds();
    if (hits_in_window(app.db, kCodeFailsPerNumber, mobile, now) >= kMaxCodeFailsPerNumber ||
        hits_in_window(app.db, kCodeFailsPerAddress, remote, now) >= kMaxCodeFailsPerAddress) {
      refusal = text::kCodeDailyLimit;
      return;
    }
    auto row = app.db.query_one("SELECT code_hash, expires_at, attempts FROM sms_codes WHERE mobile = ? AND event = ?",
                                {mobile, event});
    if (!row.is_object() || row["expires_at"].get<std::int64_t>() < now) {
      refusal = text::kCodeExpired;
      return;
    }
    if (row["attempts"].get<int>() >= kMaxCodeAttempts) {
      refusal = text::kCodeLocked;
      return;
    }
    const std::string expected = row["code_hash"].get<std::string>();
    const std::string given = code_hash(mobile, event, captcha);
    if (expected.size() != given.size() || sodium_memcmp(expected.data(), given.data(), given.size()) != 0) {
      app.db.exec("UPDATE sms_codes SET attempts = attempts + 1 WHERE mobile = ? AND event = ?", {mobile, event});
      count_hit(app.db, kCodeFailsPerNumber, mobile, now);
      count_hit(app.db, kCodeFailsPerAddress, remote, now);
      refusal = text::kCodeWrong;
      return;
    }
    app.db.exec("DELETE FROM sms_codes WHERE mobile = ? AND event = ?", {mobile, event});
  });
  if (refusal) throw ApiError(0, refusal);
}

std::string new_session(App& app, std::int64_t user_id) {
  const std::string token = random_hex(32);
  const auto now = now_seconds();
  app.db.exec("INSERT INTO sessions(token_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)",
              {sha256_hex(token), user_id, now, now + app.config.token_ttl_seconds});
  app.db.exec("DELETE FROM sessions WHERE expires_at < ?", {now});
  return token;
}

// Every request that could send is counted (per number, per address) before
// the answer says anything about the number, so probing which numbers are
// registered costs the same as asking for codes. The code is stored in the
// transaction and handed to the gateway only after it commits: a retried
// transaction never sends a code it did not keep.
Json send_sms(Call& c) {
  const std::string mobile = field_text(c.params, "mobile");
  const std::string event = field_text(c.params, "event");
  if (!valid_mobile(mobile)) throw ApiError(0, text::kBadMobile);
  if (event != "register" && event != "resetPwd" && event != "changeMobile" && event != "changeMobileOld")
    throw ApiError(0, text::kBadEvent);
  std::optional<std::int64_t> user;
  if (event == "changeMobile" || event == "changeMobileOld") {
    user = session_user(c.app, c.token);
    if (!user) throw ApiError(401, text::kSessionExpired);
  }

  const auto now = now_seconds();
  std::string code;
  const char* refusal = nullptr;
  c.app.db.transaction([&] {
    refusal = nullptr;
    code.clear();
    auto last = c.app.db.query_one("SELECT last_sent_at FROM sms_sends WHERE mobile = ?", {mobile});
    if (last.is_object() && now - last["last_sent_at"].get<std::int64_t>() < c.app.config.sms_interval_seconds)
      throw ApiError(0, text::kTooFrequent);
    // A request over a cap rolls back with the transaction and is not counted.
    if (count_hit(c.app.db, kSmsSendsPerNumber, mobile, now) > kMaxSendsPerNumber ||
        count_hit(c.app.db, kSmsSendsPerAddress, c.remote, now) > kMaxSendsPerAddress)
      throw ApiError(0, text::kSmsDailyLimit);
    auto owner = c.app.db.query_one("SELECT id FROM users WHERE mobile = ?", {mobile});
    const bool registered = owner.is_object();
    if (event == "register" && registered) refusal = text::kRegistered;
    else if (event == "resetPwd" && !registered) refusal = text::kNotRegistered;
    else if (event == "changeMobile" && registered) refusal = text::kMobileTaken;
    else if (event == "changeMobileOld" && (!registered || owner["id"].get<std::int64_t>() != *user))
      refusal = text::kBadMobile;  // only the account's own number
    if (refusal) return;           // counted, nothing sent
    if (hits_in_window(c.app.db, kSmsSendsInAll, "all", now) >= c.app.config.sms_daily_budget)
      throw ApiError(0, text::kSmsServiceBusy);
    count_hit(c.app.db, kSmsSendsInAll, "all", now);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(randombytes_uniform(1000000)));
    code = digits;
    c.app.db.exec(
        "INSERT INTO sms_sends(mobile, last_sent_at) VALUES (?, ?) "
        "ON CONFLICT(mobile) DO UPDATE SET last_sent_at = excluded.last_sent_at",
        {mobile, now});
    c.app.db.exec(
        "INSERT INTO sms_codes(mobile, event, code_hash, expires_at, attempts) VALUES (?, ?, ?, ?, 0) "
        "ON CONFLICT(mobile, event) DO UPDATE SET code_hash = excluded.code_hash, "
        "expires_at = excluded.expires_at, attempts = 0",
        {mobile, event, code_hash(mobile, event, code), now + kCodeLifetime});
  });
  if (refusal) throw ApiError(0, refusal);
  append_outbox(c.app, mobile, code);
  return ok(Json::object(), text::kSent);
}

std::string admission_ticket_for(std::int64_t id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%08lld", local_date(now_seconds()).substr(0, 4).c_str(),
                static_cast<long long>(10000000 + id * 7919 % 90000000));
  return std::string(buf) + std::to_string(randombytes_uniform(900) + 100);
}

Json register_user(Call& c) {
  const std::string mobile = field_text(c.params, "mobile");
  const std::string password = field_text(c.params, "password");
  if (!valid_mobile(mobile)) throw ApiError(0, text::kBadMobile);
  check_password(password);
  if (mobile_registered(c.app, mobile)) throw ApiError(0, text::kRegistered);
  verify_code(c.app, mobile, "register", field_text(c.params, "captcha"), c.remote);
  const std::string hash = hash_password(password);
  c.app.db.transaction([&] {
    if (mobile_registered(c.app, mobile)) throw ApiError(0, text::kRegistered);
    const auto id = c.app.db
                        .exec(
                            "INSERT INTO users(mobile, password_hash, nickname, mock_exam_avatar, created_at) "
                            "VALUES (?, ?, ?, 'avatars/candidate.svg', ?)",
                            {mobile, hash, "学员" + mobile.substr(7), now_seconds()})
                        .last_id;
    c.app.db.exec("UPDATE users SET admission_ticket = ? WHERE id = ?", {admission_ticket_for(id), id});
  });
  return ok(Json::object(), text::kRegisterOk);
}

std::int64_t backoff_after(std::int64_t attempts, std::int64_t free_tries) {
  const auto extra = std::min<std::int64_t>(attempts - free_tries, 20);
  return std::min(kMaxBackoff, std::int64_t{30} << extra);
}

std::string account_from(const std::string& mobile, const std::string& remote) { return mobile + " " + remote; }

// Counts a sign-in attempt before the password is checked; throws while the
// account (from this address) or the address is backing off.
void admit_sign_in(App& app, const std::string& mobile, const std::string& remote) {
  const std::string pair = account_from(mobile, remote);
  app.db.transaction([&] {
    const auto now = now_seconds();
    if (blocked_until(app.db, kSignInAccount, pair) > now || blocked_until(app.db, kSignInAddress, remote) > now)
      throw ApiError(0, text::kSignInThrottled);
    const auto account = count_hit(app.db, kSignInAccount, pair, now);
    if (account >= kAccountFreeTries)
      block_until(app.db, kSignInAccount, pair, now + backoff_after(account, kAccountFreeTries));
    const auto address = count_hit(app.db, kSignInAddress, remote, now);
    if (address >= kAddressFreeTries)
      block_until(app.db, kSignInAddress, remote, now + backoff_after(address, kAddressFreeTries));
  });
}

void signed_in(App& app, const std::string& mobile, const std::string& remote) {
  app.db.transaction([&] {
    clear_counter(app.db, kSignInAccount, account_from(mobile, remote));
    forgive_hit(app.db, kSignInAddress, remote);
  });
}

Json login(Call& c) {
  const std::string mobile = field_text(c.params, "mobile");
  const std::string password = field_text(c.params, "password");
  if (mobile.size() > 32) throw ApiError(0, text::kLoginFailed);
  admit_sign_in(c.app, mobile, c.remote);
  auto row = c.app.db.query_one("SELECT id, password_hash FROM users WHERE mobile = ?", {mobile});
  // An unknown number costs the same hash check as a known one.
  const bool known = row.is_object();
  const bool matches = verify_password(known ? row["password_hash"].get<std::string>() : dummy_hash(), password);
  if (!known || !matches) throw ApiError(0, text::kLoginFailed);
  signed_in(c.app, mobile, c.remote);
  const auto id = row["id"].get<std::int64_t>();
  Json info = personal_record(c.app, id);
  info["token"] = new_session(c.app, id);
  return ok({{"userInfo", info}}, text::kLoginOk);
}

Json reset_password(Call& c) {
  const std::string mobile = field_text(c.params, "mobile");
  const std::string password = field_text(c.params, "password");
  if (!valid_mobile(mobile)) throw ApiError(0, text::kBadMobile);
  check_password(password);
  if (!mobile_registered(c.app, mobile)) throw ApiError(0, text::kNotRegistered);
  verify_code(c.app, mobile, "resetPwd", field_text(c.params, "captcha"), c.remote);
  const std::string hash = hash_password(password);
  c.app.db.transaction([&] {
    c.app.db.exec("UPDATE users SET password_hash = ? WHERE mobile = ?", {hash, mobile});
    // A reset ends every session of the account.
    c.app.db.exec("DELETE FROM sessions WHERE user_id = (SELECT id FROM users WHERE mobile = ?)", {mobile});
  });
  append_outbox(c.app, mobile, text::kNoticePasswordChanged);
  return ok(Json::object(), text::kResetOk);
}

// The current password, asked of a signed-in session before it may change the
// password or the number. Each try is counted before the check; the fifth
// wrong one ends the session, so a stolen session cannot guess on.
void check_current_password(Call& c, const std::string& password) {
  const std::string session = sha256_hex(c.token);
  std::int64_t tries = 0;
  c.app.db.transaction([&] { tries = count_hit(c.app.db, kSecretFailsPerSession, session, now_seconds()); });
  auto row = c.app.db.query_one("SELECT password_hash FROM users WHERE id = ?", {c.user()});
  const bool right =
      row.is_object() && tries <= kMaxSecretFails && verify_password(row["password_hash"].get<std::string>(), password);
  if (right) {
    clear_counter(c.app.db, kSecretFailsPerSession, session);
    return;
  }
  if (tries >= kMaxSecretFails) {
    c.app.db.transaction([&] {
      c.app.db.exec("DELETE FROM sessions WHERE token_hash = ?", {session});
      clear_counter(c.app.db, kSecretFailsPerSession, session);
    });
    throw ApiError(401, text::kSessionLocked);
  }
  throw ApiError(0, text::kOldPasswordWrong);
}

std::string mobile_of(App& app, std::int64_t user) {
  auto row = app.db.query_one("SELECT mobile FROM users WHERE id = ?", {user});
  if (!row.is_object()) throw ApiError(401, text::kSessionExpired);
  return row["mobile"].get<std::string>();
}

Json change_password(Call& c) {
  const std::string old_password = field_text(c.params, "oldPassword");
  const std::string password = field_text(c.params, "password");
  check_password(password);
  check_current_password(c, old_password);
  const std::string hash = hash_password(password);
  std::string mobile;
  c.app.db.transaction([&] {
    mobile = mobile_of(c.app, c.user());
    c.app.db.exec("UPDATE users SET password_hash = ? WHERE id = ?", {hash, c.user()});
    // Other sessions end; the learner stays signed in here.
    c.app.db.exec("DELETE FROM sessions WHERE user_id = ? AND token_hash <> ?", {c.user(), sha256_hex(c.token)});
  });
  append_outbox(c.app, mobile, text::kNoticePasswordChanged);
  return ok(Json::object(), text::kPasswordChanged);
}

// A new number needs a code sent to it and proof of the account: the current
// password, or a code sent to the number it has now.
Json change_mobile(Call& c) {
  const std::string mobile = field_text(c.params, "mobile");
  const std::string password = field_text(c.params, "password");
  const std::string old_captcha = field_text(c.params, "oldCaptcha");
  if (!valid_mobile(mobile)) throw ApiError(0, text::kBadMobile);
  if (password.empty() && old_captcha.empty()) throw ApiError(0, text::kSecretNeeded);
  if (mobile_registered(c.app, mobile)) throw ApiError(0, text::kMobileTaken);
  const std::string old_mobile = mobile_of(c.app, c.user());
  if (!password.empty()) check_current_password(c, password);
  else verify_code(c.app, old_mobile, "changeMobileOld", old_captcha, c.remote);
  verify_code(c.app, mobile, "changeMobile", field_text(c.params, "captcha"), c.remote);
  c.app.db.transaction([&] {
    if (mobile_registered(c.app, mobile)) throw ApiError(0, text::kMobileTaken);
    c.app.db.exec("UPDATE users SET mobile = ? WHERE id = ?", {mobile, c.user()});
    c.app.db.exec("DELETE FROM sessions WHERE user_id = ? AND token_hash <> ?", {c.user(), sha256_hex(c.token)});
  });
  append_outbox(c.app, old_mobile, text::kNoticeMobileChanged);
  return ok(Json::object(), text::kMobileChanged);
}

Json logout(Call& c) {
  if (!c.token.empty()) c.app.db.exec("DELETE FROM sessions WHERE token_hash = ?", {sha256_hex(c.token)});
  return ok(Json::object(), text::kLoggedOut);
}

}  // namespace

bool valid_mobile(std::string_view mobile) {
  static const std::regex pattern("^1[3-9][0-9]{9}$");
  return std::regex_match(mobile.begin(), mobile.end(), pattern);
}

std::optional<std::int64_t> session_user(App& app, std::string_view token) {
  if (token.empty() || token.size() > 256) return std::nullopt;
  auto row = app.db.query_one("SELECT user_id FROM sessions WHERE token_hash = ? AND expires_at > ?",
                              {sha256_hex(token), now_seconds()});
  if (!row.is_object()) return std::nullopt;
  return row["user_id"].get<std::int64_t>();
}

std::string media_address(const App& app, const Json& stored) {
  if (!stored.is_string()) return "";
  const auto& s = stored.get_ref<const std::string&>();
  if (s.empty()) return "";
  if (s.rfind("http://", 0) == 0 || s.rfind("https://", 0) == 0) return s;
  return app.media_url(s);
}

Json personal_record(App& app, std::int64_t user_id) {
  auto u = app.db.query_one(
      "SELECT u.id, u.mobile, u.nickname, u.admission_ticket, u.avatar, u.mock_exam_avatar, u.created_at, "
      "u.center_bound_at, c.id AS center_id, c.name AS center_name, c.code AS center_code, c.status AS center_status "
      "FROM users u LEFT JOIN centers c ON c.id = u.center_id WHERE u.id = ?",
      {user_id});
  if (!u.is_object()) throw ApiError(401, text::kSessionExpired);
  Json info = Json::object();
  info["id"] = u["id"];
  info["user_id"] = u["id"];
  info["nickname"] = u["nickname"];
  info["username"] = u["mobile"];
  info["name"] = u["nickname"];
  info["admission_ticket"] = u["admission_ticket"];
  info["mobile"] = u["mobile"];
  info["avatar"] = media_address(app, u["avatar"]);
  info["mock_exam_avatar"] = media_address(app, u["mock_exam_avatar"]);
  info["create_time"] = local_datetime(u["created_at"].get<std::int64_t>());
  if (u["center_id"].is_number()) {
    info["center"] = {{"id", u["center_id"]},
                      {"name", u["center_name"]},
                      {"code", u["center_code"]},
                      {"status", u["center_status"]},
                      {"bind_time_text", u["center_bound_at"].is_number()
                                             ? local_datetime(u["center_bound_at"].get<std::int64_t>()).substr(0, 10)
                                             : ""}};
  } else {
    info["center"] = nullptr;
  }
  return info;
}

void add_account_routes(Routes& r) {
  r.add("/pc_user/sendSms", Access::open, send_sms);
  r.add("/pc_user/register", Access::open, register_user);
  r.add("/pc_user/login", Access::open, login);
  r.add("/pc_user/resetPwd", Access::open, reset_password);
  r.add("/pc_user/changePwd", Access::session, change_password);
  r.add("/pc_user/changeMobile", Access::session, change_mobile);
  r.add("/pc_user/logout", Access::open, logout);
}

}  // namespace kelvox::backend
