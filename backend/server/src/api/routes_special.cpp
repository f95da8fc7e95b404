// Special practice: categories, papers with the learner's last record, submit.
#include <algorithm>
#include <array>

#include "api/content.hpp"
#include "judge/judging.hpp"
#include "judge/pinyin_ref.hpp"
#include "judge/scoring.hpp"

namespace kelvox::backend {
namespace {

namespace text {
constexpr std::array<const char*, 5> kTypeText = {"", "读单音节字词", "读多音节词语", "朗读短文", "命题说话"};
constexpr const char* kNoPaper = "试卷不存在";
constexpr const char* kSaved = "练习已保存";
}  // namespace text

// Any type outside 1 to 4 yields an empty string, so index 0 of the table is never read here.
const char* type_text(std::int64_t t) { return t >= 1 && t <= 4 ? text::kTypeText[static_cast<std::size_t>(t)] : ""; }

// Age of a timestamp as text: under a minute, whole minutes, hours or days (150 seconds gives 2
// minutes), and from 30 days on the local date; a timestamp in the future counts as under a
// minute.
std::string relative_time(std::int64_t t) {
  const auto d = now_seconds() - t;
  if (d < 60) return "刚刚";
  if (d < 3600) return std::to_string(d / 60) + "分钟前";
  if (d < 86400) return std::to_string(d / 3600) + "小时前";
  if (d < 30 * 86400) return std::to_string(d / 86400) + "天前";
  return local_date(t);
}

// Newest special record of this learner for the paper, or JSON null when there is none; created_at
// is replaced by its relative time text.
Json last_record(App& app, std::int64_t user, std::int64_t paper_id) {
  auto r = app.db.query_one(
      "SELECT id, paper_id, total_score, error_total, created_at FROM special_records "
      "WHERE user_id = ? AND paper_id = ? ORDER BY id DESC LIMIT 1",
      {user, paper_id});
  if (!r.is_object()) return nullptr;
  r["time_text"] = relative_time(r["created_at"].get<std::int64_t>());
  r.erase("created_at");
  return r;
}

// One entry per test type 1 to 4, with its special-paper count and the score of the learner's
// latest record of that type, null when there is none.
Json categories(Call& c) {
  Json list = Json::array();
  for (int t = 1; t <= 4; ++t) {
    const auto total =
        c.app.db.query_one("SELECT COUNT(*) AS n FROM papers WHERE kind = 'special' AND test_type = ?", {t})["n"];
    auto last = c.app.db.query_one(
        "SELECT total_score FROM special_records WHERE user_id = ? AND test_type = ? "
        "ORDER BY id DESC LIMIT 1",
        {c.user(), t});
    list.push_back({{"type", t},
                    {"type_text", type_text(t)},
                    {"paper_total", total},
                    {"last_record", last.is_object() ? last : Json(nullptr)}});
  }
  return ok({{"categories", list}});
}

// Each classify of the test type comes with the number of special papers filed under it, counted
// by a correlated subquery.
Json classifies(Call& c) {
  Json lists = Json::array();
  for (auto& row : c.app.db.query("SELECT k.id, k.title, (SELECT COUNT(*) FROM papers p WHERE p.kind = 'special' AND "
                                  "p.classify = k.id) AS total FROM classifies k WHERE k.test_type = ? ORDER BY k.id",
                                  {field_int(c.params, "test_type", 1)}))
    lists.push_back(row);
  return ok({{"lists", lists}});
}

// Wraps the keyword for a LIKE match anywhere in the title, escaping wildcards and the backslash
// itself: 50% becomes %50\%%. An empty keyword gives %%, which matches every title.
std::string like_pattern(const std::string& keyword) {
  std::string p = "%";
  for (char ch : keyword) {
    if (ch == '%' || ch == '_' || ch == '\\') p += '\\';
    p += ch;
  }
  return p + "%";
}

Json papers(Call& c) {
  const auto tt = field_int(c.params, "test_type", 1);
  const auto classify = field_int(c.params, "classify", 0);
  std::string keyword = field_text(c.params, "keyword");
  while (!keyword.empty() && keyword.back() == ' ') keyword.pop_back();
  while (!keyword.empty() && keyword.front() == ' ') keyword.erase(0, 1);
  const Json pg = paging(c.params, 20, 100);
  // A classify of 0 turns the (? = 0 OR classify = ?) test off, hence classify is bound twice; the
  // ESCAPE clause pairs with like_pattern.
  const std::string where =
      "kind = 'special' AND test_type = ? AND (? = 0 OR classify = ?) AND title LIKE ? ESCAPE '\\'";
  // args stays without limit and offset so the count query below can reuse it.
  const Params args = {tt, classify, classify, like_pattern(keyword)};
  Params q = args;
  q.push_back(pg["limit"]);
  q.push_back(pg["offset"]);
  Json lists = Json::array();
  for (auto& row : c.app.db.query(
           "SELECT id, title, test_type, classify FROM papers WHERE " + where + " ORDER BY id LIMIT ? OFFSET ?", q)) {
    // One extra query per listed paper fetches the learner's latest record for it.
    row["last"] = last_record(c.app, c.user(), row["id"].get<std::int64_t>());
    lists.push_back(row);
  }
  const auto total = c.app.db.query_one("SELECT COUNT(*) AS n FROM papers WHERE " + where, args)["n"];
  return ok({{"lists", lists}, {"total", total}});
}

// Test type 1 makes each character its own word group; other types keep each body line as one
// group.
Words paper_words(const Json& paper) {
  Words words;
  const int tt = paper["test_type"].get<int>();
  for (const auto& line : paper["body"].at("lines")) {
    if (tt == 1)
      for (const auto& ch : line) words.push_back(Json::array({ch}));
    else words.push_back(line);
  }
  return words;
}

// Reference text for the judge: type 3 builds it from the passage lines, type 4 has none, and the
// others build it from the word groups.
std::string paper_ref(const Json& paper) {
  const int tt = paper["test_type"].get<int>();
  const Json& lines = paper["body"].at("lines");
  if (tt == 3) return passage_ref(lines);
  if (tt == 4) return "";
  return build_ref(paper_words(paper));
}

Json detail(Call& c) {
  Json paper = load_paper(c.app, field_int(c.params, "paper_id"), "special");
  if (paper.is_null()) throw ApiError(0, text::kNoPaper);
  Json groups = Json::array();
  for (const auto& line : paper["body"].at("lines")) {
    Json g = Json::array();
    for (const auto& ch : line) g.push_back({{"text", ch.value("text", "")}, {"pinyin", ch.value("pinyin", "")}});
    groups.push_back(g);
  }
  const auto tt = paper["test_type"].get<std::int64_t>();
  return ok({{"id", paper["id"]},
             {"title", paper["title"]},
             {"type_text", type_text(tt)},
             {"test_type", tt},
             {"groups", groups},
             {"ref_text", paper_ref(paper)},
             {"last", last_record(c.app, c.user(), paper["id"].get<std::int64_t>())}});
}

Json submit(Call& c) {
  Json paper = load_paper(c.app, field_int(c.params, "paper_id"), "special");
  if (paper.is_null()) throw ApiError(0, text::kNoPaper);
  const auto tt = paper["test_type"].get<int>();
  const std::string audio = field_text(c.params, "mine_audio");
  // usage_time is clamped, so 5000 is stored as 3600 and a negative value as 0.
  const auto usage = std::clamp<std::int64_t>(field_int(c.params, "usage_time", 0), 0, 3600);
  const Words words = paper_words(paper);
  // Type 4 is judged in "freedom" mode and records no errors; the others use "chapter" mode.
  Judged j = judge_recording(c.app, c.user(), audio, words, tt == 4 ? "freedom" : "chapter", paper_ref(paper));
  if (tt != 4) {
    // Type 3 records each judged group as its own entry, while types 1 and 2 record all groups in
    // one call, all under the paper title.
    if (tt == 3) {
      for (const auto& p : j.words)
        record_errors(c.app, c.user(), 3, Json::array({p}), paper["title"].get<std::string>(), audio);
    } else {
      record_errors(c.app, c.user(), tt, j.words, paper["title"].get<std::string>(), audio);
    }
  }
  // Stored and returned words are empty for type 4, one flattened group for type 1, and the judged
  // groups otherwise.
  Json words_out = tt == 4 ? Json::array() : (tt == 1 ? Json::array({flatten(j.words)}) : j.words);
  // Scores are rounded to one decimal before saving, so the reply and the stored record agree.
  const double total = round1(j.raw.overall), accuracy = round1(j.raw.accuracy), fluency = round1(j.raw.fluency),
               integrity = round1(j.raw.completeness);
  const auto id = c.app.db
                      .exec(
                          "INSERT INTO special_records(user_id, paper_id, test_type, total_score, accuracy_score, "
                          "fluency_score, integrity_score, error_total, usage_time, words, mine_audio, created_at) "
                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                          {c.user(), paper["id"], tt, total, accuracy, fluency, integrity, j.wrong, usage,
                           words_out.dump(), audio, now_seconds()})
                      .last_id;
  return ok({{"record_id", id},
             {"total_score", total},
             {"accuracy_score", accuracy},
             {"fluency_score", fluency},
             {"integrity_score", integrity},
             {"error_total", j.wrong},
             {"usage_time", usage},
             {"words", words_out}},
            text::kSaved);
}

}  // namespace

void add_special_routes(Routes& r) {
  r.add("/special/categories", Access::session, categories);
  r.add("/special/classifies", Access::session, classifies);
  r.add("/special/papers", Access::session, papers);
  r.add("/special/detail", Access::session, detail);
  r.add("/special/submit", Access::session, submit);
}

}  // namespace kelvox::backend
