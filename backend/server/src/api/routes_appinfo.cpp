// Version data, version history, contact, notices and feedback.
#include <algorithm>
#include <regex>

#include "api/api.hpp"
#include "objects/updates.hpp"

namespace kelvox::backend {
namespace {

namespace text {
constexpr const char* kFeedbackThanks = "反馈已提交，感谢你的反馈";
constexpr const char* kFeedbackEmpty = "请填写反馈内容";
constexpr const char* kFeedbackTooLong = "反馈内容不能超过2000字";
}  // namespace text

// Logs longer than this many bytes (262144) are cut so that only their last 262144 bytes are
// stored.
constexpr std::size_t kMaxLogBytes = 256 * 1024;

// Removes every run from '<' to the next '>' and keeps the text between them, so "<p>Fix
// crash</p>" becomes "Fix crash". Entities such as &amp; are left as they are. The regex is
// static, so it is compiled once.
std::string plain_text(const std::string& html) {
  static const std::regex tags("<[^>]*>");
  return std::regex_replace(html, tags, "");
}

// Picks the version to offer from this platform's version rows and the latest file release, then
// reports whether an upgrade is forced, the upgrade text and download links for each package kind.
Json init(Call& c) {
  const std::string running = field_text(c.params, "version");
  const auto platform = field_int(c.params, "platform", 1);
  Json newest;  // the newest version row for the platform
  // Becomes true only when some row is strictly newer than the running version and has enforce =
  // 1. It stays false when the client sends no version.
  bool enforced_between = false;
  for (auto& row :
       c.app.db.query("SELECT version, enforce, content, upgrade_text FROM versions WHERE platform = ?", {platform})) {
    const std::string v = row["version"].get<std::string>();
    // The newest row is chosen by compare_versions, not by row order. If two rows compare equal,
    // the first one is kept.
    if (newest.is_null() || compare_versions(v, newest["version"].get<std::string>()) > 0) newest = row;
    if (!running.empty() && compare_versions(v, running) > 0 && row["enforce"].get<int>() == 1) enforced_between = true;
  }
  // If the platform has no rows, the running version is the starting point, and it may be empty.
  std::string version = newest.is_object() ? newest["version"].get<std::string>() : running;
  Json packages = Json::object();
  // A release newer than every row replaces the offered version. Packages are filled only when the
  // release is the offered version. For example, with rows up to 2.3.0 and release 2.4.0, version
  // 2.4.0 is offered with links. With release 2.2.0, version 2.3.0 is offered with no links.
  if (auto release = latest_update(c.app)) {
    if (compare_versions(release->version, version) > 0) version = release->version;
    if (release->version == version) {
      for (const auto& [target, pkg] : release->platforms) {
        const std::string& f = pkg.file;
        // The package kind comes from the file suffix, and files with any other suffix are
        // skipped. Two platforms whose files share a suffix write the same key, so the one met
        // later wins.
        const char* kind = f.ends_with(".msi")      ? "full_msi"
                           : f.ends_with(".exe")    ? "full_exe"
                           : f.ends_with(".dmg")    ? "full_dmg"
                           : f.ends_with(".apk")    ? "apk"
                           : f.ends_with(".tar.gz") ? "linux_tar"
                                                    : nullptr;
        if (kind) packages[kind] = pkg.url;
      }
    }
  }
  Json data = Json::object();
  // If the client already runs the offered version or a newer one, the client's own version is
  // reported back. For example, running 2.5.0 against an offered 2.4.0 gives new_version 2.5.0.
  if (!running.empty() && compare_versions(version, running) <= 0) version = running;  // nothing newer
  // The upgrade text is the offered version's own; a file release newer than
  // every row has none rather than an older row's.
  std::string upgrade;
  // This compares the JSON value with the string, so the upgrade text comes only from a row whose
  // version equals the offered one.
  if (newest.is_object() && newest["version"] == version) {
    upgrade = newest["upgrade_text"].get<std::string>();
    // An empty upgrade_text falls back to the row's content with its tags removed.
    if (upgrade.empty()) upgrade = plain_text(newest["content"].get<std::string>());
  }
  data["versionData"] = {{"new_version", version},
                         {"enforce", enforced_between ? 1 : 0},
                         {"upgrade_text", upgrade},
                         {"packages", packages}};
  return ok(data);
}

// Lists this platform's versions by descending id. The limit defaults to 20 and is held to 1..100,
// so 500 gives 100 and 0 gives 1.
Json version_history(Call& c) {
  const auto platform = field_int(c.params, "platform", 1);
  const auto limit = std::clamp<std::int64_t>(field_int(c.params, "limit", 20), 1, 100);
  Json list = Json::array();
  for (auto& row : c.app.db.query("SELECT id, version, enforce, create_date, content FROM versions WHERE platform = ? "
                                  "ORDER BY id DESC LIMIT ?",
                                  {platform, limit}))
    list.push_back(row);
  return ok({{"list", list}});
}

Json contact(Call& c) {
  return ok({{"contact",
              {{"miniprogram", c.app.media_url("contact/miniprogram.svg")},
               {"platform_wechat", "kelvox-study"},
               {"wechat_or_code", c.app.media_url("contact/wechat.svg")}}}});
}

// Notices come newest first, with id breaking ties. Each row's epoch created_at is replaced by a
// local date-time under create_time.
Json notices(Call& c) {
  const auto platform = field_int(c.params, "platform", 1);
  Json lists = Json::array();
  for (auto& row : c.app.db.query("SELECT id, title, content, attachment, created_at FROM notices WHERE platform = ? "
                                  "ORDER BY created_at DESC, id DESC",
                                  {platform})) {
    row["create_time"] = local_datetime(row["created_at"].get<std::int64_t>());
    row.erase("created_at");
    lists.push_back(row);
  }
  return ok({{"lists", lists}});
}

// The feedback screen's five types by key; the numbers are what older clients sent.
std::string type_text(const std::string& type) {
  if (type == "bug" || type == "1") return "功能异常";
  if (type == "question") return "使用疑问";
  if (type == "content" || type == "3") return "内容错误";
  if (type == "suggest" || type == "suggestion" || type == "2") return "功能建议";
  return "其他";
}

Json feedback_submit(Call& c) {
  const std::string content = field_text(c.params, "content");
  // Content is checked for emptiness first. Its length is then counted in UTF-8 characters, not
  // bytes, and more than 2000 characters is refused.
  if (content.empty()) throw ApiError(0, text::kFeedbackEmpty);
  if (utf8_length(content) > 2000) throw ApiError(0, text::kFeedbackTooLong);
  std::string log = field_text(c.params, "log");
  bool truncated = false;
  if (log.size() > kMaxLogBytes) {  // keep the most recent part of the day's log
    log = log.substr(log.size() - kMaxLogBytes);
    while (!log.empty() && (static_cast<unsigned char>(log.front()) & 0xC0) == 0x80) log.erase(0, 1);
    // This flag is set only when the log was cut, and it is stored as log_truncated. The loop
    // above drops leading bytes of the form 10xxxxxx, so the kept text starts on a character
    // boundary. A cut that lands inside a three-byte character loses up to two bytes.
    truncated = true;
  }
  // The type is stored as sent and is mapped to a label only when read back. Contact, app_version,
  // platform and system_info are cut to 200, 40, 10 and 1000 bytes.
  c.app.db.exec(
      "INSERT INTO feedback(user_id, type, content, contact, app_version, platform, system_info, log, "
      "log_truncated, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {c.user(), field_text(c.params, "type"), content, field_text(c.params, "contact").substr(0, 200),
       field_text(c.params, "app_version").substr(0, 40), field_text(c.params, "platform").substr(0, 10),
       field_text(c.params, "system_info").substr(0, 1000), log, truncated ? 1 : 0, now_seconds()});
  return ok(Json::object(), text::kFeedbackThanks);
}

// Returns the caller's feedback newest first, with the limit defaulting to 10 and held to 1..100.
// Any status other than resolved or processing gets the pending label.
Json feedback_list(Call& c) {
  const auto limit = std::clamp<std::int64_t>(field_int(c.params, "limit", 10), 1, 100);
  Json list = Json::array();
  for (auto& row : c.app.db.query("SELECT id, type, content, status, reply, created_at FROM feedback WHERE user_id = ? "
                                  "ORDER BY id DESC LIMIT ?",
                                  {c.user(), limit})) {
    const std::string status = row["status"].get<std::string>();
    list.push_back({{"id", row["id"]},
                    {"type_text", type_text(row["type"].get<std::string>())},
                    {"status", status},
                    {"status_text", status == "resolved"     ? "已解决"
                                    : status == "processing" ? "处理中"
                                                             : "待处理"},
                    {"create_date", local_datetime(row["created_at"].get<std::int64_t>())},
                    {"content", row["content"]},
                    {"reply", row["reply"]}});
  }
  return ok({{"list", list}});
}

}  // namespace

// Init, version history and contact are open to all callers. Notices and both feedback routes need
// a session.
void add_appinfo_routes(Routes& r) {
  r.add("/common/init", Access::open, init);
  r.add("/common/versionHistory", Access::open, version_history);
  r.add("/configuration/contactInfo", Access::open, contact);
  r.add("/configuration/noticeList", Access::session, notices);
  r.add("/feedback/submit", Access::session, feedback_submit);
  r.add("/feedback/myList", Access::session, feedback_list);
}

}  // namespace kelvox::backend
