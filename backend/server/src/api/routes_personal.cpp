// Personal record, profile edits, training centres, avatar upload, study time.
#include <array>
#include <cmath>
#include <ctime>
#include <fstream>
#include <map>

#include "api/accounts.hpp"
#include "api/api.hpp"
#include "http/http.hpp"
#include "judge/review.hpp"

namespace kelvox::backend {
namespace {

namespace text {
constexpr const char* kSaved = "保存成功";
constexpr const char* kNothingToSave = "没有要修改的内容";
constexpr const char* kNicknameLength = "昵称长度应为1-30个字符";
constexpr const char* kTicketFormat = "准考证号应为4-32位字母或数字";
constexpr const char* kAvatarAddress = "头像地址无效";
constexpr const char* kNoCenter = "培训机构不存在或已停用";
constexpr const char* kAlreadyBound = "已绑定培训机构，不能更换";
constexpr const char* kBound = "绑定成功";
constexpr const char* kNoFile = "请选择要上传的图片";
constexpr const char* kNotImage = "只能上传 PNG、JPG、GIF 或 WEBP 图片";
constexpr const char* kTooLarge = "图片大小不能超过 2MB";
constexpr const char* kUploaded = "上传成功";
constexpr const char* kBadSeconds = "学习时长无效";
}  // namespace text

// 2 × 1024 × 1024 = 2097152 bytes. A larger upload is refused before its type is checked.
constexpr std::size_t kMaxAvatarBytes = 2u * 1024 * 1024;

// Accuracy per tone over the last `days` days (7 to 90, default 30), from judged practice.
Json tone_accuracy_of(Call& c) {
  // Out-of-range values are pulled into 7..90 rather than refused. For example, 30 gives a start
  // date 29 days before today.
  const auto days = std::clamp<std::int64_t>(field_int(c.params, "days", 30), 7, 90);
  const std::string today = local_date(now_seconds());
  return ok(tone_accuracy(c.app.db, c.user(), add_days(today, static_cast<int>(1 - days)), today));
}

Json index(Call& c) {
  // The learner's personal record together with fixed contact details for the page.
  return ok({{"userInfo", personal_record(c.app, c.user())},
             {"platform_wechat", "kelvox-study"},
             {"wechat_or_code", c.app.media_url("contact/wechat.svg")},
             {"platform_mobile", "400-000-0000"}});
}

// Each field that is present is checked and written at once, with no transaction. A bad later
// field throws after earlier fields have already been saved.
Json profile(Call& c) {
  bool changed = false;
  if (has_field(c.params, "nickname")) {
    const std::string v = field_text(c.params, "nickname");
    // The nickname must have a utf8_length between 1 and 30. The ticket below is checked in bytes
    // instead.
    const auto n = utf8_length(v);
    if (n < 1 || n > 30) throw ApiError(0, text::kNicknameLength);
    c.app.db.exec("UPDATE users SET nickname = ? WHERE id = ?", {v, c.user()});
    changed = true;
  }
  if (has_field(c.params, "admission_ticket")) {
    const std::string v = field_text(c.params, "admission_ticket");
    if (v.size() < 4 || v.size() > 32 ||
        v.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") != std::string::npos)
      throw ApiError(0, text::kTicketFormat);
    c.app.db.exec("UPDATE users SET admission_ticket = ? WHERE id = ?", {v, c.user()});
    changed = true;
  }
  if (has_field(c.params, "avatar")) {
    std::string v = field_text(c.params, "avatar");
    // Only avatars uploaded here are accepted; they are kept as media paths.
    const std::string prefix = c.app.media_url("avatars/");
    // A full media address is turned back into its relative path. For example,
    // media_url("avatars/7-x.png") becomes "avatars/7-x.png".
    if (v.rfind(prefix, 0) == 0) v = v.substr(c.app.media_url("").size());
    // After stripping, the path must still lie under avatars/ and pass safe_relative_path. Any
    // other address is refused.
    if (v.rfind("avatars/", 0) != 0 || !safe_relative_path(v)) throw ApiError(0, text::kAvatarAddress);
    c.app.db.exec("UPDATE users SET avatar = ? WHERE id = ?", {v, c.user()});
    changed = true;
  }
  // A request naming none of the three fields is an error rather than a silent success.
  if (!changed) throw ApiError(0, text::kNothingToSave);
  return ok(Json::object(), text::kSaved);
}

Json center(Call& c) { return ok({{"center", personal_record(c.app, c.user())["center"]}}); }

Json center_list(Call& c) {
  Json list = Json::array();
  // Only centres with status 1 are listed, in id order.
  for (auto& row : c.app.db.query("SELECT id, name, code FROM centers WHERE status = 1 ORDER BY id"))
    list.push_back(row);
  return ok({{"list", list}});
}

Json bind_center(Call& c) {
  const auto id = field_int(c.params, "center_id", 0);
  // The check and the update share one transaction. A user already bound to a centre keeps it and
  // gets an error.
  c.app.db.transaction([&] {
    if (!c.app.db.query_one("SELECT id FROM centers WHERE id = ? AND status = 1", {id}).is_object())
      throw ApiError(0, text::kNoCenter);
    auto u = c.app.db.query_one("SELECT center_id FROM users WHERE id = ?", {c.user()});
    if (u.is_object() && u["center_id"].is_number()) throw ApiError(0, text::kAlreadyBound);
    c.app.db.exec("UPDATE users SET center_id = ?, center_bound_at = ? WHERE id = ?", {id, now_seconds(), c.user()});
  });
  return ok({{"center", personal_record(c.app, c.user())["center"]}}, text::kBound);
}

// The image kind by its first bytes; the name and declared type are not trusted.
std::string image_extension(std::string_view b) {
  // Each check compares the file's leading signature bytes. WEBP needs RIFF at offset 0 and WEBP
  // at offset 8, hence the 12-byte minimum.
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "png";
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return "jpg";
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return "gif";
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "webp";
  return "";
}

Json upload(Call& c) {
  if (!c.file || c.file->bytes.empty()) throw ApiError(0, text::kNoFile);
  if (c.file->bytes.size() > kMaxAvatarBytes) throw ApiError(0, text::kTooLarge);
  const std::string ext = image_extension(c.file->bytes);
  if (ext.empty()) throw ApiError(0, text::kNotImage);
  // The stored name combines the user id and random hex with the detected extension, so no part of
  // the client's file name is used.
  const std::string rel = "avatars/" + std::to_string(c.user()) + "-" + random_hex(8) + "." + ext;
  const auto path = c.app.media_dir() / rel;
  std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary);
    out.write(c.file->bytes.data(), static_cast<std::streamsize>(c.file->bytes.size()));
    // A failed write throws a plain runtime_error, not an ApiError.
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  // The returned address has the media prefix that profile strips when this avatar is saved.
  const std::string url = c.app.media_url(rel);
  return ok({{"url", url}, {"fullurl", url}}, text::kUploaded);
}

Json study_report(Call& c) {
  const auto seconds = field_int(c.params, "seconds", -1);
  // One report covers at most the hour since the last one.
  if (seconds <= 0 || seconds > 3600) throw ApiError(0, text::kBadSeconds);
  // Seconds are added to the row for today's local date, so several reports on one day accumulate.
  c.app.db.exec(
      "INSERT INTO study_days(user_id, day, seconds) VALUES (?, ?, ?) "
      "ON CONFLICT(user_id, day) DO UPDATE SET seconds = study_days.seconds + excluded.seconds",
      {c.user(), local_date(now_seconds()), seconds});
  return ok();
}

std::string minutes_text(std::int64_t seconds) {
  // Seconds are floored to whole minutes. For example, 3725 s gives "1小时2分钟", 3600 s gives "1小时"
  // and 59 s gives "0分钟".
  const auto minutes = seconds / 60;
  if (minutes < 60) return std::to_string(minutes) + "分钟";
  return std::to_string(minutes / 60) + "小时" + (minutes % 60 ? std::to_string(minutes % 60) + "分钟" : "");
}

Json study_summary(Call& c) {
  const auto now = now_seconds();
  const std::string today = local_date(now);
  std::map<std::string, std::int64_t> by_day;
  std::int64_t total = 0;
  for (auto& row :
       c.app.db.query("SELECT day, seconds FROM study_days WHERE user_id = ? AND seconds > 0", {c.user()})) {
    by_day[row["day"].get<std::string>()] = row["seconds"].get<std::int64_t>();
    total += row["seconds"].get<std::int64_t>();
  }
  // Continuous days end today (or yesterday when nothing was studied yet today).
  int continuous = 0;
  std::int64_t t = now;
  if (!by_day.contains(today)) t -= 86400;
  // The streak steps back 86400 s at a time and stops at the first local date with no study.
  while (by_day.contains(local_date(t))) {
    ++continuous;
    t -= 86400;
  }
  static const std::array<const char*, 7> weeks = {"周日", "周一", "周二", "周三", "周四", "周五", "周六"};
  Json recent = Json::array();
  // The seven days run oldest first, ending with today.
  for (int i = 6; i >= 0; --i) {
    const auto day_t = now - i * 86400LL;
    const std::string d = local_date(day_t);
    std::time_t tt = static_cast<std::time_t>(day_t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    const auto secs = by_day.contains(d) ? by_day[d] : 0;
    recent.push_back({{"date", d},
                      {"week", weeks[static_cast<std::size_t>(tm.tm_wday)]},
                      {"minutes", secs / 60},
                      {"text", minutes_text(secs)},
                      {"is_today", i == 0}});
  }
  const auto today_secs = by_day.contains(today) ? by_day[today] : 0;
  return ok({{"today_text", minutes_text(today_secs)},
             {"total_text", minutes_text(total)},
             {"total_hours", std::round(total / 360.0) / 10.0},
             {"total_days", by_day.size()},
             {"continuous_days", continuous},
             {"recent", recent}});
}

}  // namespace

// Each of these routes needs a signed-in session.
void add_personal_routes(Routes& r) {
  r.add("/personal/index", Access::session, index);
  r.add("/personal/toneAccuracy", Access::session, tone_accuracy_of);
  r.add("/personal/profile", Access::session, profile);
  r.add("/personal/center", Access::session, center);
  r.add("/personal/centerList", Access::session, center_list);
  r.add("/personal/bindCenter", Access::session, bind_center);
  r.add("/common/upload", Access::session, upload);
  r.add("/pc_study/report", Access::session, study_report);
  r.add("/pc_study/summary", Access::session, study_summary);
}

}  // namespace kelvox::backend
