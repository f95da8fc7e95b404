// Daily training: a set per day drawn first from the learner's error book,
// then from papers; the directory of the last days, weakness and progress.
#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <random>
#include <regex>
#include <set>

#include "api/content.hpp"
#include "judge/judging.hpp"

namespace kelvox::backend {
namespace {

namespace text {
constexpr const char* kBadDate = "日期格式不正确";
constexpr const char* kOutOfRange = "只能查看最近30天的训练";
constexpr const char* kBadItems = "提交的训练项无效";
constexpr const char* kSaved = "记录成功";
}  // namespace text

// Each day holds up to 50 single characters and 50 words, 100 items in total. A date may lie at
// most 30 local days back, today included.
constexpr int kPerKind = 50;
constexpr int kSpanDays = 30;

// Looks up the local weekday, where tm_wday 0 is Sunday, and returns that day's label.
std::string week_of(std::int64_t t) {
  static const std::array<const char*, 7> weeks = {"周日", "周一", "周二", "周三", "周四", "周五", "周六"};
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return weeks[static_cast<std::size_t>(tm.tm_wday)];
}

// The day's epoch second (noon) for a date within the span, or throws.
std::int64_t day_time(const std::string& date) {
  // Only the shape of the date is checked here. The date is then accepted only if it equals
  // local_date(now - i days) for some i from 0 to 29, and the result is now shifted back i whole
  // days, keeping the current time of day.
  static const std::regex re(R"(\d{4}-\d{2}-\d{2})");
  if (!std::regex_match(date, re)) throw ApiError(0, text::kBadDate);
  const auto now = now_seconds();
  for (int i = 0; i < kSpanDays; ++i)
    if (local_date(now - i * 86400LL) == date) return now - i * 86400LL;
  throw ApiError(0, text::kOutOfRange);
}

// Builds a user's items for one day the first time the day is opened. A day that already has any
// items is left unchanged. The whole build runs inside one transaction.
void ensure_items(App& app, std::int64_t user, const std::string& date) {
  app.db.transaction([&] {
    if (app.db.query_one("SELECT COUNT(*) AS n FROM daily_items WHERE user_id = ? AND day = ?", {user, date})["n"]
            .get<int>() > 0)
      return;
    // The seed comes from the user id and the date, so the same user and day shuffle the same way
    // each time std::hash gives the same value.
    std::mt19937 rng(static_cast<std::uint32_t>(std::hash<std::string>{}(std::to_string(user) + date)));
    int seq = 0;
    // Characters are joined into text with no separator, while their pinyin is joined with spaces.
    // For example 你 (ni3) and 好 (hao3) give "你好" and "ni3 hao3". seq counts from 1 across both
    // kinds, characters first.
    auto add = [&](const char* kind, const Json& chars, const char* source) {
      std::string t, py;
      for (const auto& c : chars) {
        t += c.value("text", "");
        if (!py.empty()) py += ' ';
        py += c.value("pinyin", "");
      }
      Json item = {{"text", t}, {"pinyin", py}, {"chars", chars}};
      app.db.exec("INSERT INTO daily_items(user_id, day, seq, kind, item, source) VALUES (?, ?, ?, ?, ?, ?)",
                  {user, date, ++seq, std::string(kind), item.dump(), std::string(source)});
    };
    for (int cat = 1; cat <= 2; ++cat) {
      const char* kind = cat == 1 ? "字" : "词";
      std::set<std::string> used;
      // Error-book entries come lowest average first, where the average is score_sum divided by
      // judged (at least 1). Ties go to the most recently updated entry, and at most 50 are taken.
      for (auto& row : app.db.query("SELECT text, word FROM error_book WHERE user_id = ? AND category = ? ORDER BY "
                                    "score_sum / CASE WHEN judged > 1 THEN judged ELSE 1 END, updated_at DESC LIMIT ?",
                                    {user, cat, kPerKind})) {
        Json chars = Json::array();
        for (const auto& ch : parse_json_or(row["word"], Json::array()))
          chars.push_back({{"text", ch.value("text", "")}, {"pinyin", ch.value("pinyin", "")}});
        // These texts are recorded so that paper draws below skip them.
        used.insert(row["text"].get<std::string>());
        add(kind, chars, "error");
      }
      std::vector<Json> pool;
      // The pool is rebuilt from every exam paper. For characters, each monosyllable is wrapped as
      // a one-character word.
      for (auto& p : app.db.query("SELECT body FROM papers WHERE kind = 'exam'")) {
        const Json body = parse_json_or(p["body"], Json::object());
        if (cat == 1)
          for (const auto& ch : body.value("monosyllable", Json::array())) pool.push_back(Json::array({ch}));
        else
          for (const auto& w : body.value("polysyllabic", Json::array())) pool.push_back(w);
      }
      std::shuffle(pool.begin(), pool.end(), rng);
      for (const auto& chars : pool) {
        // The count includes the error-book texts, so with 12 error words only 38 paper words are
        // added. A day may end up short when the pool runs out.
        if (static_cast<int>(used.size()) >= kPerKind) break;
        std::string t;
        for (const auto& ch : chars) t += ch.value("text", "");
        // A paper word whose text was already used, from the error book or an earlier draw, is
        // skipped.
        if (!used.insert(t).second) continue;
        add(kind, chars, "paper");
      }
    }
  });
}

// Gives total and done for the day, both 0 when the day has no items.
Json counts(App& app, std::int64_t user, const std::string& date) {
  return app.db.query_one(
      "SELECT COUNT(*) AS total, COALESCE(SUM(done), 0) AS done FROM daily_items WHERE user_id = ? AND day = ?",
      {user, date});
}

// Sums up the error book for three categories. Each entry's average is round(score_sum /
// max(judged, 1)), and its level is the highest confidence_level among its characters, at least 1.
Json weakness(App& app, std::int64_t user) {
  static const std::array<std::pair<const char*, const char*>, 3> groups = {
      {{"char", "易错字"}, {"word", "易错词"}, {"reading", "朗读语句"}}};
  Json out_groups = Json::array();
  Json weak_all = Json::array();
  int error_count = 0, record_count = 0;
  std::vector<std::string> weakest;
  for (int cat = 1; cat <= 3; ++cat) {
    Json items = Json::array(), weak = Json::array();
    double worst = 100;
    for (auto& row :
         app.db.query("SELECT text, word, judged, score_sum FROM error_book WHERE user_id = ? AND category = ? "
                      "ORDER BY score_sum / CASE WHEN judged > 1 THEN judged ELSE 1 END, updated_at DESC",
                      {user, cat})) {
      const double avg =
          std::round(row["score_sum"].get<double>() / std::max<std::int64_t>(1, row["judged"].get<std::int64_t>()));
      int level = 1;
      for (const auto& ch : parse_json_or(row["word"], Json::array()))
        level = std::max(level, ch.value("confidence_level", 1));
      Json e = {{"text", row["text"]}, {"average", avg}, {"confidence_level", level}};
      worst = std::min(worst, avg);
      // These totals count every row, not only the ten shown per group.
      record_count += static_cast<int>(row["judged"].get<std::int64_t>());
      ++error_count;
      if (items.size() < 10) items.push_back(e);
      // An entry is weak when its average is below 60, with up to 10 weak entries per group. The
      // first three weak texts across all groups, in category order, go into the summary.
      if (avg < 60 && weak.size() < 10) {
        weak.push_back(e);
        weak_all.push_back(e);
        if (weakest.size() < 3) weakest.push_back(row["text"].get<std::string>());
      }
    }
    const auto& [key, title] = groups[static_cast<std::size_t>(cat - 1)];
    // count is the number of shown items, so it is at most 10. worst is the lowest average over
    // every row, or 0 when the group is empty.
    out_groups.push_back({{"key", key},
                          {"title", title},
                          {"count", items.empty() ? 0 : static_cast<int>(items.size())},
                          {"worst", items.empty() ? 0 : worst},
                          {"weak", weak},
                          {"items", items}});
  }
  std::string summary;
  if (error_count == 0) {
    summary = "还没有易错记录，完成一次跟读或测试后，这里会显示你的弱项。";
  } else {
    summary = "易错本共 " + std::to_string(error_count) + " 条";
    if (!weakest.empty()) {
      summary += "，最需要加强：";
      for (std::size_t i = 0; i < weakest.size(); ++i) summary += (i ? "、" : "") + weakest[i];
    }
    summary += "。每日训练会优先安排这些内容。";
  }
  return {{"summary", summary},
          {"groups", out_groups},
          {"weak", weak_all},
          {"error_count", error_count},
          {"record_count", record_count}};
}

// Covers 1 to 30 days back, 30 by default, with today first.
Json directory(Call& c) {
  const auto span = std::clamp<std::int64_t>(field_int(c.params, "days", kSpanDays), 1, kSpanDays);
  const auto now = now_seconds();
  Json days = Json::array();
  for (int i = 0; i < span; ++i) {
    const auto t = now - i * 86400LL;
    const std::string d = local_date(t);
    Json n = counts(c.app, c.user(), d);
    std::int64_t total = n["total"].get<std::int64_t>(), done = n["done"].get<std::int64_t>();
    if (total == 0) total = 2 * kPerKind;  // prepared when the day is opened
    // percent rounds to the nearest whole number: 33 of 100 gives (3300 + 50) / 100 = 33, and 2 of
    // 3 gives (200 + 1) / 3 = 67.
    days.push_back({{"date", d},
                    {"week", week_of(t)},
                    {"done", done},
                    {"total", total},
                    {"is_today", i == 0},
                    {"percent", total ? (done * 100 + total / 2) / total : 0},
                    {"finished", total > 0 && done >= total}});
  }
  return ok({{"days", days}, {"today", local_date(now)}, {"weakness", weakness(c.app, c.user())}});
}

Json detail(Call& c) {
  const std::string date = field_text(c.params, "date");
  // The date is checked and must be in range before any items are created for it.
  const auto t = day_time(date);
  ensure_items(c.app, c.user(), date);
  Json items = Json::array();
  for (auto& row :
       c.app.db.query("SELECT seq, kind, item, source, done, score FROM daily_items WHERE user_id = ? AND day = ? "
                      "ORDER BY seq",
                      {c.user(), date})) {
    // Each item is its stored JSON plus seq as id, kind, source, done as a boolean and score.
    Json item = parse_json_or(row["item"], Json::object());
    item["id"] = row["seq"];
    item["kind"] = row["kind"];
    item["source"] = row["source"];
    item["done"] = row["done"].get<int>() == 1;
    item["score"] = row["score"];
    items.push_back(item);
  }
  Json n = counts(c.app, c.user(), date);
  // For a date other than today, the text is built from the month and day digits of YYYY-MM-DD.
  std::string date_text =
      date == local_date(now_seconds()) ? "今日" : date.substr(5, 2) + "月" + date.substr(8, 2) + "日";
  (void)t;
  return ok({{"date", date},
             {"date_text", date_text},
             {"items", items},
             {"total", n["total"]},
             {"done", n["done"]},
             {"weakness", weakness(c.app, c.user())}});
}

Json submit_batch(Call& c) {
  const std::string date = field_text(c.params, "date");
  // This call only checks the date, and its result is not used.
  day_time(date);
  const Json& items = c.params.contains("items") ? c.params["items"] : Json();
  // A batch must be a non-empty array of at most 500 items.
  if (!items.is_array() || items.empty() || items.size() > 500) throw ApiError(0, text::kBadItems);
  c.app.db.transaction([&] {
    for (const auto& it : items) {
      const auto id = field_int(it, "item_id", -1);
      // Scores are held to 0..100. An item_id that matches no row changes nothing, and sending an
      // item again overwrites its score.
      const auto score = std::clamp<std::int64_t>(field_int(it, "score", 0), 0, 100);
      // A missing or negative item_id ends the loop with the invalid-items error.
      if (id < 0) throw ApiError(0, text::kBadItems);
      c.app.db.exec("UPDATE daily_items SET done = 1, score = ? WHERE user_id = ? AND day = ? AND seq = ?",
                    {score, c.user(), date, id});
    }
  });
  Json n = counts(c.app, c.user(), date);
  return ok({{"done", n["done"]}, {"total", n["total"]}}, text::kSaved);
}

}  // namespace

// Every daily training route needs a session.
void add_daily_routes(Routes& r) {
  r.add("/pc_train/directory", Access::session, directory);
  r.add("/pc_train/detail", Access::session, detail);
  r.add("/pc_train/submitBatch", Access::session, submit_batch);
}

}  // namespace kelvox::backend
