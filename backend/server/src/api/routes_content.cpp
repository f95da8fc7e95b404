// Pronunciation items, courses, paper lists and paper material, exam
// configuration and exam paper details.
#include <algorithm>

#include "api/content.hpp"
#include "judge/judging.hpp"
#include "judge/pinyin_ref.hpp"

namespace kelvox::backend {
namespace {

namespace text {
constexpr const char* kNoItem = "发音内容不存在";
constexpr const char* kNoCourse = "课程不存在";
constexpr const char* kNoPaper = "试卷不存在";
constexpr const char* kReminder = "请在安静的环境中作答，作答前确认麦克风工作正常；每个环节完成后请点击“下一步”继续。";
}  // namespace text

// Keeps only text and pinyin, using empty strings when either is missing, and sets
// confidence_level to 0 for every character. Any other field of a character is dropped.
Json with_levels(const Json& chars) {  // material characters as the screens expect them
  Json out = Json::array();
  for (const auto& c : chars)
    out.push_back({{"text", c.value("text", "")}, {"pinyin", c.value("pinyin", "")}, {"confidence_level", 0}});
  return out;
}

// The rows are returned as a bare array, not wrapped in a named field.
Json type_list(Call& c) {
  Json list = Json::array();
  for (auto& row : c.app.db.query("SELECT id, title FROM pronounce_types ORDER BY id")) list.push_back(row);
  return ok(list);
}

// Rows are grouped by runs of the same sound in id order, so only neighbouring rows share a group.
// Sounds a, a, o, a give three groups: a with two items, o with one, a with one.
Json pronounce_list(Call& c) {
  Json lists = Json::array();
  for (auto& row : c.app.db.query("SELECT id, sound, letter FROM pronounce_items WHERE type_id = ? ORDER BY id",
                                  {field_int(c.params, "type_id")})) {
    if (lists.empty() || lists.back()["sound"] != row["sound"])
      lists.push_back({{"sound", row["sound"]}, {"items", Json::array()}});
    lists.back()["items"].push_back({{"id", row["id"]}, {"letter", row["letter"]}});
  }
  return ok({{"lists", lists}});
}

Json pronounce_detail(Call& c) {
  // The whole row is read. A body that does not parse becomes an empty object, which leaves both
  // word lists empty.
  auto row = c.app.db.query_one("SELECT * FROM pronounce_items WHERE id = ?", {field_int(c.params, "id")});
  if (!row.is_object()) throw ApiError(0, text::kNoItem);
  const Json body = parse_json_or(row["body"], Json::object());
  Json mono = Json::array(), poly = Json::array();
  // Each entry in monosyllable and polysyllabic is an array of characters, and each becomes one
  // word list.
  for (const auto& w : body.value("monosyllable", Json::array())) mono.push_back(with_levels(w));
  for (const auto& w : body.value("polysyllabic", Json::array())) poly.push_back(with_levels(w));
  return ok({{"details",
              {{"id", row["id"]},
               {"letter", row["letter"]},
               {"skill_title", row["skill_title"]},
               {"skill_content", row["skill_content"]},
               {"demonstrator", row["demonstrator"]},
               {"skill_image", ""},
               {"monosyllable", {{"words", mono}}},
               {"polysyllabic", {{"words", poly}}}}}});
}

// Each course carries totalnum, its lesson count, from a subquery. The total counts every course
// regardless of page, so the client can work out how many pages there are.
Json practice_course(Call& c) {
  const Json pg = paging(c.params, 20, 100);
  Json lists = Json::array();
  for (auto& row : c.app.db.query(
           "SELECT c.*, (SELECT COUNT(*) FROM lessons l WHERE l.course_id = c.id) AS totalnum FROM courses c "
           "ORDER BY weight DESC, id LIMIT ? OFFSET ?",
           {pg["limit"], pg["offset"]})) {
    row["image"] = c.app.media_url(row["image"].get<std::string>());
    lists.push_back(row);
  }
  const auto total = c.app.db.query_one("SELECT COUNT(*) AS n FROM courses")["n"];
  return ok({{"lists", lists}, {"total", total}});
}

Json practice_detail(Call& c) {
  const auto id = field_int(c.params, "id");
  auto course = c.app.db.query_one("SELECT id, title, tags, introduction, image FROM courses WHERE id = ?", {id});
  if (!course.is_object()) throw ApiError(0, text::kNoCourse);
  // Visits go up on every call for an existing course, later pages included, before the lessons
  // are read.
  c.app.db.exec("UPDATE courses SET visits = visits + 1 WHERE id = ?", {id});
  const Json pg = paging(c.params, 20, 100);
  Json lists = Json::array();
  for (auto& row :
       c.app.db.query("SELECT id, title, video_time FROM lessons WHERE course_id = ? ORDER BY sort LIMIT ? OFFSET ?",
                      {id, pg["limit"], pg["offset"]})) {
    // Each lesson's video path comes from its id, so lesson 7 gives "lessons/7.webm". Every
    // thumbnail is the course image. The course's own image is turned into a URL only after this
    // loop because the loop still needs the raw path, and converting it first would wrap an
    // existing URL a second time.
    row["video"] = c.app.media_url("lessons/" + std::to_string(row["id"].get<std::int64_t>()) + ".webm");
    row["thumbnail"] = c.app.media_url(course["image"].get<std::string>());
    lists.push_back(row);
  }
  course["image"] = c.app.media_url(course["image"].get<std::string>());
  return ok({{"details", course}, {"lists", lists}});
}

// fast = 5 lists practice papers of the requested test_type (default 1). Any other fast, 2 by
// default, lists exam papers.
Json paper_lists(Call& c) {
  const auto fast = field_int(c.params, "fast", 2);
  const Json pg = paging(c.params, 20, 100);
  std::vector<Json> rows;
  Json total;
  if (fast == 5) {
    const auto tt = field_int(c.params, "test_type", 1);
    rows = c.app.db.query(
        "SELECT id, title, fast, lock, test_type FROM papers WHERE kind = 'practice' AND test_type = ? "
        "ORDER BY id LIMIT ? OFFSET ?",
        {tt, pg["limit"], pg["offset"]});
    total = c.app.db.query_one("SELECT COUNT(*) AS n FROM papers WHERE kind = 'practice' AND test_type = ?", {tt})["n"];
  } else {
    rows = c.app.db.query(
        "SELECT id, title, fast, lock, test_type FROM papers WHERE kind = 'exam' ORDER BY id LIMIT ? OFFSET ?",
        {pg["limit"], pg["offset"]});
    total = c.app.db.query_one("SELECT COUNT(*) AS n FROM papers WHERE kind = 'exam'")["n"];
  }
  Json lists = Json::array();
  for (auto& r : rows) {
    // The label follows the request's fast, not the fast stored on each row.
    r["fast_text"] = fast == 5 ? "练习" : "普通";
    lists.push_back(r);
  }
  return ok({{"lists", lists}, {"total", total}});
}

// Splits paragraphs into sentences at sentence-ending marks (kept with the sentence).
Json sentences(const Json& paragraphs) {
  Json out = Json::array();
  for (const auto& p : paragraphs) {
    Json cur = Json::array();
    for (const auto& ch : p) {
      cur.push_back(ch);
      const std::string t = ch.value("text", "");
      // A sentence ends after any of these five marks, and the mark stays at the end of its
      // sentence.
      if (t == "。" || t == "！" || t == "？" || t == "；" || t == "…") {
        out.push_back(cur);
        cur = Json::array();
      }
    }
    // Characters after the last mark in a paragraph form one more sentence, so sentences never
    // cross paragraphs. A paragraph "A。B" gives "A。" and "B".
    if (!cur.empty()) out.push_back(cur);
  }
  return out;
}

// Loads a practice paper and cuts its material into groups for the reading screen. Each group
// becomes one entry of content with an empty audio field.
Json reading_paper_details(Call& c) {
  Json paper = load_paper(c.app, field_int(c.params, "id"), "practice");
  if (paper.is_null()) throw ApiError(0, text::kNoPaper);
  const Json& body = paper["body"];
  const int tt = paper["test_type"].get<int>();
  Json content = Json::array();
  // Every cell in a group is turned into a character list by with_levels and appended to content,
  // in the order the calls are made.
  auto group = [&](Json cells) {
    Json material = Json::array();
    for (const auto& cell : cells) material.push_back(with_levels(cell));
    content.push_back({{"content", material}, {"audio", ""}});
  };
  // Passage papers, test types 3 and 4, group by reading_type. Type 2 gives one group per
  // paragraph, type 3 gives one per sentence, and anything else gives one group holding every
  // paragraph.
  if (tt == 3 || tt == 4) {
    const Json& paragraphs = body.at("paragraphs");
    const auto granularity = field_int(c.params, "reading_type", 1);
    if (granularity == 2) {
      for (const auto& p : paragraphs) group(Json::array({p}));
    } else if (granularity == 3) {
      for (const auto& s : sentences(paragraphs)) group(Json::array({s}));
    } else {
      group(paragraphs);
    }
  } else {
    const Json& items = body.at("items");
    // Other papers cut items into fixed chunks: 10 for type 1, 8 for type 5, 9 for type 2 and 10
    // otherwise. Twenty-five items of type 5 give groups of 8, 8, 8 and 1.
    const std::size_t per = tt == 1 ? 10 : tt == 5 ? 8 : tt == 2 ? 9 : 10;
    for (std::size_t i = 0; i < items.size(); i += per) {
      Json cells = Json::array();
      for (std::size_t k = i; k < std::min(items.size(), i + per); ++k) cells.push_back(items[k]);
      group(cells);
    }
  }
  return ok({{"content", content}, {"title", paper["title"]}});
}

Json configuration(Call& c) {
  // A short real video from the media stand-in (backend/seed/make-intro-video.sh).
  return ok({{"introduction_video", c.app.media_url("video/exam-intro.webm")}, {"special_reminder", text::kReminder}});
}

// Only papers of kind 'exam' are found here. A practice paper id gets the no-paper error.
Json paper_details(Call& c) {
  Json paper = load_paper(c.app, field_int(c.params, "id"), "exam");
  if (paper.is_null()) throw ApiError(0, text::kNoPaper);
  return ok({{"details", exam_paper_details(c.app, paper)}});
}

}  // namespace

// Page is at least 1, limit is held to 1..max_limit, and offset is (page - 1) * limit. Page 3 with
// limit 20 gives offset 40, and page 0 is treated as page 1.
Json paging(const Json& params, std::int64_t default_limit, std::int64_t max_limit) {
  const auto page = std::max<std::int64_t>(1, field_int(params, "page", 1));
  const auto limit = std::clamp<std::int64_t>(field_int(params, "limit", default_limit), 1, max_limit);
  return {{"page", page}, {"limit", limit}, {"offset", (page - 1) * limit}};
}

// Returns null when no paper has both this id and this kind. Otherwise the body text is replaced
// by parsed JSON, and text that does not parse becomes an empty object.
Json load_paper(App& app, std::int64_t id, const char* kind) {
  auto row = app.db.query_one("SELECT * FROM papers WHERE id = ? AND kind = ?", {id, std::string(kind)});
  if (!row.is_object()) return nullptr;
  row["body"] = parse_json_or(row["body"], Json::object());
  return row;
}

// Joins the characters of every paragraph, in order, into one array and passes it to
// annotate_passage.
std::string passage_ref(const Json& paragraphs) {
  Json chars = Json::array();
  for (const auto& p : paragraphs)
    for (const auto& c : p) chars.push_back(c);
  return annotate_passage(chars);
}

// Type 1 wraps each single character as a one-character word. Type 2 returns the polysyllabic
// words unchanged, and type 3 returns the reading paragraphs. Any other type gives an empty array.
Json exam_section_words(const Json& paper, int test_type) {
  const Json& b = paper.at("body");
  Json out = Json::array();
  if (test_type == 1)
    for (const auto& c : b.at("monosyllable")) out.push_back(Json::array({c}));
  if (test_type == 2) out = b.at("polysyllabic");
  if (test_type == 3) out = b.at("reading").at("paragraphs");
  return out;
}

// Builds the four exam sections from the paper body. Section ids are strings from id*10+1 to
// id*10+4, so paper 12 gives "121" to "124". Topic ids are numbers id*10+k, with k counting from
// 1. Body keys read with at() must exist.
Json exam_paper_details(App& app, const Json& paper) {
  const auto id = paper["id"].get<std::int64_t>();
  const Json& b = paper["body"];
  Json mono = Json::array(), poly = Json::array(), reading = Json::array();
  for (const auto& c : b.at("monosyllable")) mono.push_back(with_levels(Json::array({c})));
  for (const auto& w : b.at("polysyllabic")) poly.push_back(with_levels(w));
  for (const auto& p : b.at("reading").at("paragraphs")) reading.push_back(with_levels(p));
  Json topics = Json::array();
  int k = 0;
  for (const auto& t : b.at("topics"))
    topics.push_back({{"id", id * 10 + (++k)}, {"title", t}, {"special_reminder", "请围绕话题连续说满3分钟"}});
  // The same flattened reading reference feeds both standard_audio_for_ref here and paper_result
  // below.
  const std::string reading_audio = standard_audio_for_ref(app, passage_ref(b.at("reading").at("paragraphs")));
  return {
      {"id", id},
      {"title", paper["title"]},
      {"monosyllable",
       {{"id", std::to_string(id * 10 + 1)}, {"words", mono}, {"audio_min_mock", 0}, {"audio_max_mock", 0}}},
      {"polysyllabic",
       {{"id", std::to_string(id * 10 + 2)}, {"words", poly}, {"audio_min_mock", 0}, {"audio_max_mock", 0}}},
      {"reading",
       {{"id", std::to_string(id * 10 + 3)},
        {"title", b.at("reading").at("title")},
        {"words", reading},
        {"paper_result", passage_ref(b.at("reading").at("paragraphs"))},
        {"standard_audio", reading_audio},
        {"audio_min_mock", 0},
        {"audio_max_mock", 0}}},
      {"proposition",
       {{"id", std::to_string(id * 10 + 4)},
        {"words", Json::array()},
        {"paper_proposition", topics},
        {"audio_min_mock", 0},
        {"audio_max_mock", 0}}},
      {"monosyllable_audio", ""},
      {"polysyllabic_audio", ""},
      {"monosyllable_title", "一、读单音节字词(100个音节，共10分，限时3.5分钟)"},
      {"polysyllabic_title", "二、读多音节词语(100个音节，共20分，限时2.5分钟)"},
      {"reading_title", "三、朗读短文(400个音节，共30分，限时4分钟)"},
      {"proposition_title", "四、命题说话(请在下列话题中任选一个，共40分，限时3分钟)"},
  };
}

// Every content route needs a session.
void add_content_routes(Routes& r) {
  r.add("/practice/typeList", Access::session, type_list);
  r.add("/test_paper/pronounceList", Access::session, pronounce_list);
  r.add("/test_paper/pronounceDetail", Access::session, pronounce_detail);
  r.add("/practice/practiceCourse", Access::session, practice_course);
  r.add("/practice/PracticeDetail", Access::session, practice_detail);
  r.add("/test_paper/lists", Access::session, paper_lists);
  r.add("/test_paper/getReadingPaperDetails", Access::session, reading_paper_details);
  r.add("/test_paper/configuration", Access::session, configuration);
  r.add("/test_paper/details", Access::session, paper_details);
}

}  // namespace kelvox::backend
