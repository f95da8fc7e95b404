// Read-after-me judging and the error book.
#include "api/content.hpp"
#include "judge/judging.hpp"

namespace kelvox::backend {
namespace {

namespace text {
constexpr const char* kNothing = "没有可评测的内容";
constexpr const char* kBadIds = "易错记录编号无效";
constexpr const char* kNoEntries = "易错记录不存在";
constexpr const char* kRemoved = "已移出易错";
constexpr const char* kJudged = "评测完成";
}  // namespace text

// True when every word group holds at most one character, an empty list included; follow_reading
// then flattens the judged result instead of keeping the groups.
bool all_single(const Words& words) {
  for (const auto& w : words)
    if (w.size() > 1) return false;
  return true;
}

// Maps a test type to an error-book category: 1 stays 1, 3 and 4 share 3, and every other value, 2
// included, falls into 2.
int category_for(std::int64_t test_type) {
  if (test_type == 1) return 1;
  if (test_type == 3 || test_type == 4) return 3;
  return 2;
}

// Title stored with each error entry: group 3 takes the pronounce item's letter for group_id, any
// other group takes the paper title, and a missing row falls back to a fixed title.
std::string source_title(App& app, const Json& p) {
  const auto group = field_int(p, "group", 1);
  const auto gid = field_int(p, "group_id", 0);
  if (group == 3) {
    auto row = app.db.query_one("SELECT letter FROM pronounce_items WHERE id = ?", {gid});
    return row.is_object() ? "发音练习·" + row["letter"].get<std::string>() : "发音练习";
  }
  auto row = app.db.query_one("SELECT title FROM papers WHERE id = ?", {gid});
  return row.is_object() ? row["title"].get<std::string>() : "跟读练习";
}

Json follow_reading(Call& c) {
  const std::string character = field_text(c.params, "character");
  const std::string ref = field_text(c.params, "ref_text");
  const std::string audio = field_text(c.params, "mine_audio");
  const auto test_type = field_int(c.params, "test_type", 1);
  Words words = ref.empty() ? words_from_text(c.app, character, false) : words_from_ref(ref);
  // A run of characters without spaces is a list of single syllables unless
  // the material is an article (passage, topic) or the reference splits words.
  if (ref.empty() && test_type != 3 && test_type != 4) {
    bool spaced = character.find(' ') != std::string::npos;
    if (!spaced) words = words_from_text(c.app, character, true);
  }
  if (words.empty()) throw ApiError(0, text::kNothing);
  // The model audio says the reference text the learner reads, when one is given.
  const std::string standard = ref.empty() ? standard_audio_for(c.app, words) : standard_audio_for_ref(c.app, ref);
  // Without a recording the call only returns the model audio, so nothing is judged and nothing is
  // written to the error book.
  if (audio.empty()) return ok({{"standard_audio", standard}});

  const bool article = test_type == 3 || test_type == 4;
  Judged j = judge_recording(c.app, c.user(), audio, words, "chapter", ref);
  // Errors are recorded from the grouped judgement, before it is flattened for the reply.
  record_errors(c.app, c.user(), category_for(test_type), j.words, source_title(c.app, c.params), audio);
  Json out_words = article || all_single(words) ? flatten(j.words) : j.words;
  return ok({{"words", out_words},
             {"standard_audio", standard},
             {"mine_audio", audio},
             {"score", practice_score(j.correct, j.inexact, j.total)}},
            text::kJudged);
}

// Parses a comma-separated list such as "3,17" into {3, 17}. Each part must be 1 to 18 digits, so
// std::stoll cannot overflow; an empty string, a doubled or trailing comma, a sign or a space all
// throw, as does a list of more than 200 ids.
std::vector<std::int64_t> parse_ids(const std::string& text) {
  std::vector<std::int64_t> ids;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto comma = text.find(',', start);
    const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (part.empty() || part.size() > 18 || part.find_first_not_of("0123456789") != std::string::npos)
      throw ApiError(0, text::kBadIds);
    ids.push_back(std::stoll(part));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (ids.empty() || ids.size() > 200) throw ApiError(0, text::kBadIds);
  return ids;
}

// The error book of a category; with `review` 1 only the entries due for review today ("今日复习").
Json fallible_list(Call& c) {
  const auto category = field_int(c.params, "test_type", 1);
  const bool review = field_int(c.params, "review", 0) == 1;
  const std::string today = local_date(now_seconds());
  const Json pg = paging(c.params, 60, 200);
  // The review filter adds one placeholder, so today is appended only in review mode; the same
  // where list, without limit and offset, feeds the count below.
  const std::string due = review ? " AND due_day <= ?" : "";
  Params where = {c.user(), category};
  if (review) where.push_back(today);
  Params page = where;
  page.push_back(pg["limit"]);
  page.push_back(pg["offset"]);
  Json lists = Json::array();
  // The due flag is a plain string comparison of due_day with today, so in review mode every
  // listed entry shows as due.
  for (auto& row : c.app.db.query("SELECT id, word, testing_title, mine_audio, due_day, correct_days FROM error_book "
                                  "WHERE user_id = ? AND category = ?" +
                                      due + " ORDER BY updated_at DESC, id DESC LIMIT ? OFFSET ?",
                                  page))
    lists.push_back({{"word_id", row["id"]},
                     {"word", parse_json_or(row["word"], Json::array())},
                     {"testing_title", row["testing_title"]},
                     {"mine_audio", row["mine_audio"]},
                     {"due_day", row["due_day"]},
                     {"correct_days", row["correct_days"]},
                     {"due", row["due_day"].get<std::string>() <= today}});
  // The total counts every matching entry, not only this page.
  const auto total =
      c.app.db.query_one("SELECT COUNT(*) AS n FROM error_book WHERE user_id = ? AND category = ?" + due, where)["n"];
  return ok({{"lists", lists}, {"total", total}});
}

Json fallible_remove(Call& c) {
  const auto ids = parse_ids(field_text(c.params, "word_id"));
  // All deletions run in one transaction and each is limited to the caller's rows, so an id that
  // is missing or someone else's removes nothing and raises no error.
  c.app.db.transaction([&] {
    for (auto id : ids) c.app.db.exec("DELETE FROM error_book WHERE id = ? AND user_id = ?", {id, c.user()});
  });
  return ok(Json::object(), text::kRemoved);
}

Json fallible_reading(Call& c) {
  const auto ids = parse_ids(field_text(c.params, "word_id"));
  const auto category = field_int(c.params, "test_type", 1);
  const std::string audio = field_text(c.params, "mine_audio");
  Words words;
  std::vector<std::pair<std::int64_t, std::string>> entries;
  // Ids that are missing or not the caller's are skipped; words and entries grow together, so
  // index i of both refers to the same error-book row.
  for (auto id : ids) {
    auto row = c.app.db.query_one("SELECT id, word, testing_title FROM error_book WHERE id = ? AND user_id = ?",
                                  {id, c.user()});
    if (!row.is_object()) continue;
    Json chars = Json::array();
    for (const auto& ch : parse_json_or(row["word"], Json::array()))
      chars.push_back({{"text", ch.value("text", "")}, {"pinyin", ch.value("pinyin", "")}});
    words.push_back(chars);
    entries.emplace_back(id, row["testing_title"].get<std::string>());
  }
  if (words.empty()) throw ApiError(0, text::kNoEntries);
  // Only category 2 passes the reference text to the judge.
  Judged j =
      judge_recording(c.app, c.user(), audio, words, "chapter", category == 2 ? field_text(c.params, "ref_text") : "");
  for (std::size_t i = 0; i < entries.size(); ++i)
    record_errors(c.app, c.user(), static_cast<int>(category), Json::array({j.words[i]}), entries[i].second, audio);
  Json out = Json::array();
  // Category 1 returns one flat list of characters, each tagged with the id of the entry it came
  // from; category 2 keeps the groups; any other category is flattened.
  if (category == 1) {
    for (std::size_t i = 0; i < entries.size(); ++i)
      for (auto ch : j.words[i]) {
        ch["id"] = entries[i].first;
        out.push_back(ch);
      }
  } else if (category == 2) {
    out = j.words;
  } else {
    out = flatten(j.words);
  }
  return ok({{"words", out}, {"score", practice_score(j.correct, j.inexact, j.total)}}, text::kJudged);
}

}  // namespace

void add_practice_routes(Routes& r) {
  r.add("/test_paper/followReading", Access::session, follow_reading);
  r.add("/test_paper/fallibleList", Access::session, fallible_list);
  r.add("/test_paper/fallibleRemove", Access::session, fallible_remove);
  r.add("/test_paper/fallibleReading", Access::session, fallible_reading);
}

}  // namespace kelvox::backend
