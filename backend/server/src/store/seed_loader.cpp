/*
 * Fills an empty database from a seed JSON file, treating the database as empty when it has no
 * papers. All writes run in one transaction, so a failure part-way leaves nothing behind. Each
 * section of the file becomes inserts into one or more tables, and the parent rows' ids from
 * exec().last_id link the child rows to them.
 */
#include "store/seed_loader.hpp"

#include <fstream>
#include <stdexcept>

#include "api/api.hpp"
#include "judge/pinyin_ref.hpp"

namespace kelvox::backend {
namespace {

// Example: "ni hao ma" has 2 spaces, so 3 syllables; 3 / 2.5 truncates to 1, plus 1 gives 2
// seconds, "00:02". An empty script counts as one syllable and gives "00:01".
std::string duration_text(const std::string& script) {
  // about 2.5 syllables per second for the synthesised lesson audio
  const auto syllables = std::count(script.begin(), script.end(), ' ') + 1;
  const int seconds = static_cast<int>(syllables / 2.5) + 1;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", seconds / 60, seconds % 60);
  return buf;
}

}  // namespace

bool seed_if_empty(Database& db, const std::filesystem::path& seed_json) {
  // The emptiness check runs outside the transaction that follows.
  if (db.query_one("SELECT COUNT(*) AS n FROM papers")["n"].get<std::int64_t>() > 0) return false;
  std::ifstream in(seed_json);
  // An unreadable file throws before anything is written.
  if (!in) throw std::runtime_error("cannot read seed data " + seed_json.string());
  const Json seed = Json::parse(in);
  const auto now = now_seconds();

  db.transaction([&] {
    for (const auto& [ch, py] : seed.at("dict").items())
      db.exec("INSERT INTO dict(ch, pinyin) VALUES (?, ?) ON CONFLICT DO NOTHING", {ch, py});

    for (const auto& p : seed.at("examPapers"))
      db.exec("INSERT INTO papers(kind, test_type, title, fast, lock, body) VALUES ('exam', 0, ?, 2, ?, ?)",
              {p.at("title"), p.value("lock", 0), p.dump()});

    for (const auto& p : seed.at("practice"))
      db.exec("INSERT INTO papers(kind, test_type, title, fast, body) VALUES ('practice', ?, ?, 5, ?)",
              {p.at("test_type"), p.at("title"), p.dump()});

    for (const auto& c : seed.at("special")) {
      // The new classify's id comes from last_id and links each of its papers.
      const auto cid =
          db.exec("INSERT INTO classifies(test_type, title) VALUES (?, ?)", {c.at("test_type"), c.at("title")}).last_id;
      for (const auto& p : c.at("papers")) {
        Json body = {{"lines", p.at("lines")}};
        db.exec("INSERT INTO papers(kind, test_type, classify, title, fast, body) VALUES ('special', ?, ?, ?, 0, ?)",
                {c.at("test_type"), cid, p.at("title"), body.dump()});
      }
    }

    for (const auto& t : seed.at("pronounceTypes")) {
      const auto tid = db.exec("INSERT INTO pronounce_types(title) VALUES (?)", {t.at("title")}).last_id;
      for (const auto& i : t.at("items")) {
        Json body = {{"monosyllable", i.at("monosyllable")}, {"polysyllabic", i.at("polysyllabic")}};
        db.exec(
            "INSERT INTO pronounce_items(type_id, sound, letter, skill_title, skill_content, demonstrator, body) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            {tid, i.at("sound"), i.at("letter"), i.at("skill_title"), i.at("skill_content"), i.at("demonstrator"),
             body.dump()});
      }
    }

    // Courses are numbered from 1. Course k gets cover course-k.svg, weight 100 - k and visits
    // 120k + 37, and is dated 5k - 4 days back. Example: course 2 gets weight 98, 277 visits and a
    // date 6 days ago.
    int k = 0;
    for (const auto& c : seed.at("courses")) {
      ++k;
      const auto cid =
          db.exec(
                "INSERT INTO courses(title, image, tags, introduction, category_name, weight, visits, "
                "isvideo, update_time) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {c.at("title"), "covers/course-" + std::to_string(k) + ".svg", c.at("tags"), c.at("introduction"),
                 c.at("category"), 100 - k, 120 * k + 37, c.at("isvideo"), now - 86400 * (k * 5 - 4)})
              .last_id;
      int sort = 0;
      for (const auto& l : c.at("lessons")) {
        // Each lesson is an array of [title, script], and sort numbers the lessons from 1 in file
        // order.
        const std::string script = l.at(1).get<std::string>();
        db.exec("INSERT INTO lessons(course_id, title, script, video_time, sort) VALUES (?, ?, ?, ?, ?)",
                {cid, l.at(0), script, duration_text(script), ++sort});
      }
    }

    // t starts 10 days back and moves 3 days ahead before each insert, so the notices are dated 7,
    // 4 and 1 days ago, and so on.
    std::int64_t t = now - 86400 * 10;
    for (const auto& n : seed.at("notices"))
      db.exec("INSERT INTO notices(title, content, platform, created_at) VALUES (?, ?, 1, ?)",
              {n.at("title"), n.at("content"), t += 86400 * 3});

    // Every version is inserted twice, once for platform 1 and once for platform 2.
    for (int platform : {1, 2})
      for (const auto& v : seed.at("versions"))
        db.exec("INSERT INTO versions(version, platform, enforce, create_date, content) VALUES (?, ?, ?, ?, ?)",
                {v.at("version"), platform, v.at("enforce"), v.at("date"), v.at("content")});

    for (const auto& c : seed.at("centers"))
      db.exec("INSERT INTO centers(name, code, status) VALUES (?, ?, 1)", {c.at("name"), c.at("code")});
  });
  return true;
}

}  // namespace kelvox::backend
