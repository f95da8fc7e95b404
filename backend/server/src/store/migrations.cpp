/*
 * Brings a database's schema up to date from an ordered list of SQL scripts, where the script at
 * index v takes the schema from version v to v + 1. migrate records each applied version in
 * schema_version. On every start it applies only the scripts above the highest recorded version,
 * each together with its version row in one transaction. A schema change goes in a new script
 * appended to kMigrations, because a script already recorded is never run again on that database.
 */
#include "store/migrations.hpp"

#include <array>
#include <string_view>

namespace kelvox::backend {
namespace {

// The base schema. Tables holding a learner's data reference users(id) with ON DELETE CASCADE.
// UNIQUE keys such as (user_id, category, text) on error_book and (record_id, test_type) on
// exam_details allow one row per key. Timestamps are INTEGER columns. Comments inside the SQL
// record the value sets of kind and category.
constexpr std::string_view kV1 = R"sql(
CREATE TABLE users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  mobile TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  nickname TEXT NOT NULL DEFAULT '',
  admission_ticket TEXT NOT NULL DEFAULT '',
  avatar TEXT NOT NULL DEFAULT '',
  mock_exam_avatar TEXT NOT NULL DEFAULT '',
  center_id INTEGER,
  center_bound_at INTEGER,
  voice_f0 REAL,                  -- the learner's pitch range, measured from earlier speech
  voice_spread REAL,
  created_at INTEGER NOT NULL
);
CREATE TABLE sessions (
  token_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE INDEX sessions_user ON sessions(user_id);
CREATE TABLE sms_codes (
  mobile TEXT NOT NULL,
  event TEXT NOT NULL,
  code_hash TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (mobile, event)
);
CREATE TABLE sms_sends (mobile TEXT PRIMARY KEY, last_sent_at INTEGER NOT NULL);
CREATE TABLE centers (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, code TEXT NOT NULL, status INTEGER NOT NULL DEFAULT 1);
CREATE TABLE study_days (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  day TEXT NOT NULL,
  seconds INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (user_id, day)
);
CREATE TABLE notices (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, content TEXT NOT NULL,
  attachment TEXT NOT NULL DEFAULT '', platform INTEGER NOT NULL DEFAULT 1, created_at INTEGER NOT NULL);
CREATE TABLE versions (id INTEGER PRIMARY KEY AUTOINCREMENT, version TEXT NOT NULL, platform INTEGER NOT NULL DEFAULT 1,
  enforce INTEGER NOT NULL DEFAULT 0, create_date TEXT NOT NULL, content TEXT NOT NULL, upgrade_text TEXT NOT NULL DEFAULT '');
CREATE TABLE feedback (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  type TEXT NOT NULL, content TEXT NOT NULL, contact TEXT NOT NULL, app_version TEXT NOT NULL, platform TEXT NOT NULL,
  system_info TEXT NOT NULL, log TEXT NOT NULL, log_truncated INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'pending', reply TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL);
CREATE TABLE dict (ch TEXT PRIMARY KEY, pinyin TEXT NOT NULL);
CREATE TABLE papers (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,             -- exam | practice | special
  test_type INTEGER NOT NULL DEFAULT 0,
  classify INTEGER NOT NULL DEFAULT 0,
  title TEXT NOT NULL,
  fast INTEGER NOT NULL DEFAULT 0,
  lock INTEGER NOT NULL DEFAULT 0,
  body TEXT NOT NULL
);
CREATE INDEX papers_kind ON papers(kind, test_type, classify);
CREATE TABLE classifies (id INTEGER PRIMARY KEY AUTOINCREMENT, test_type INTEGER NOT NULL, title TEXT NOT NULL);
CREATE TABLE pronounce_types (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL);
CREATE TABLE pronounce_items (id INTEGER PRIMARY KEY AUTOINCREMENT, type_id INTEGER NOT NULL, sound TEXT NOT NULL,
  letter TEXT NOT NULL, skill_title TEXT NOT NULL, skill_content TEXT NOT NULL, demonstrator TEXT NOT NULL, body TEXT NOT NULL);
CREATE TABLE courses (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, image TEXT NOT NULL, tags TEXT NOT NULL,
  introduction TEXT NOT NULL, category_name TEXT NOT NULL, weight INTEGER NOT NULL DEFAULT 0, visits INTEGER NOT NULL DEFAULT 0,
  isvideo INTEGER NOT NULL DEFAULT 1, update_time INTEGER NOT NULL);
CREATE TABLE lessons (id INTEGER PRIMARY KEY AUTOINCREMENT, course_id INTEGER NOT NULL REFERENCES courses(id),
  title TEXT NOT NULL, script TEXT NOT NULL, video_time TEXT NOT NULL, sort INTEGER NOT NULL);
CREATE TABLE speech_texts (key TEXT PRIMARY KEY, text TEXT NOT NULL);
CREATE TABLE error_book (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  category INTEGER NOT NULL,      -- 1 characters, 2 words, 3 reading
  text TEXT NOT NULL,
  word TEXT NOT NULL,             -- JSON list of characters with their last levels
  testing_title TEXT NOT NULL DEFAULT '',
  mine_audio TEXT NOT NULL DEFAULT '',
  judged INTEGER NOT NULL DEFAULT 0,
  score_sum REAL NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL,
  UNIQUE (user_id, category, text)
);
CREATE TABLE special_records (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  paper_id INTEGER NOT NULL, test_type INTEGER NOT NULL, total_score REAL NOT NULL, accuracy_score REAL NOT NULL,
  fluency_score REAL NOT NULL, integrity_score REAL NOT NULL, error_total INTEGER NOT NULL, usage_time INTEGER NOT NULL,
  words TEXT NOT NULL, mine_audio TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE INDEX special_records_user ON special_records(user_id, paper_id);
CREATE TABLE daily_items (user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE, day TEXT NOT NULL,
  seq INTEGER NOT NULL, kind TEXT NOT NULL, item TEXT NOT NULL, source TEXT NOT NULL, done INTEGER NOT NULL DEFAULT 0,
  score INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (user_id, day, seq));
CREATE TABLE exam_records (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  paper_id INTEGER NOT NULL, fast INTEGER NOT NULL, created_at INTEGER NOT NULL, completed_at INTEGER,
  total_score REAL NOT NULL DEFAULT 0, level TEXT NOT NULL DEFAULT '');
CREATE INDEX exam_records_user ON exam_records(user_id, created_at);
CREATE TABLE exam_details (id INTEGER PRIMARY KEY AUTOINCREMENT, record_id INTEGER NOT NULL REFERENCES exam_records(id) ON DELETE CASCADE,
  test_type INTEGER NOT NULL, test_id TEXT NOT NULL, usage_time INTEGER NOT NULL, payload TEXT NOT NULL,
  mine_audio TEXT NOT NULL, zy_audio_url TEXT NOT NULL, paper_result TEXT NOT NULL, score REAL NOT NULL,
  error_number INTEGER NOT NULL, words TEXT NOT NULL, measures TEXT NOT NULL, ai_status INTEGER NOT NULL DEFAULT -2,
  analysis TEXT NOT NULL DEFAULT '{}', analysis_ready_at INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL,
  UNIQUE (record_id, test_type));
CREATE TABLE paper_logs (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  text_type INTEGER NOT NULL, fast TEXT NOT NULL, test_paper_id TEXT NOT NULL, content TEXT NOT NULL, created_at INTEGER NOT NULL);
)sql";

// Counters behind sign-in back-off and the SMS caps (see rate_guard).
constexpr std::string_view kV2 = R"sql(
CREATE TABLE rate_counters (
  kind TEXT NOT NULL,
  subject TEXT NOT NULL,
  window_start INTEGER NOT NULL,
  hits INTEGER NOT NULL DEFAULT 0,
  blocked_until INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (kind, subject)
);
)sql";

// The object store's ledger (owner and size of every object, bytes stored
// per learner and day), and whether an exam section was scored from a
// recording. Earlier sections without any audio address certainly were not.
constexpr std::string_view kV3 = R"sql(
CREATE TABLE stored_objects (
  object_key TEXT PRIMARY KEY,
  user_id INTEGER,                -- null: stored with an operator's token
  size INTEGER NOT NULL,
  day INTEGER NOT NULL,           -- UTC days since 1970
  created_at INTEGER NOT NULL
);
CREATE INDEX stored_objects_user ON stored_objects(user_id, day);
CREATE TABLE storage_usage (
  user_id INTEGER NOT NULL,
  day INTEGER NOT NULL,
  bytes INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (user_id, day)
);
ALTER TABLE exam_details ADD COLUMN scored_from_recording INTEGER NOT NULL DEFAULT 1;
UPDATE exam_details SET scored_from_recording = 0 WHERE mine_audio = '' AND zy_audio_url = '';
)sql";

// The learner's pitch range (5th and 95th percentiles of the voiced F0) and
// how many syllables it was measured on, kept beside median and spread.
constexpr std::string_view kV4 = R"sql(
ALTER TABLE users ADD COLUMN voice_low REAL;
ALTER TABLE users ADD COLUMN voice_high REAL;
ALTER TABLE users ADD COLUMN voice_syllables INTEGER;
)sql";

// The error book's review schedule (dates as YYYY-MM-DD; "" on entries filed
// before it, which count as due) and per-tone tallies of judged characters.
constexpr std::string_view kV5 = R"sql(
ALTER TABLE error_book ADD COLUMN missed_day TEXT NOT NULL DEFAULT '';
ALTER TABLE error_book ADD COLUMN last_correct_day TEXT NOT NULL DEFAULT '';
ALTER TABLE error_book ADD COLUMN correct_days INTEGER NOT NULL DEFAULT 0;
ALTER TABLE error_book ADD COLUMN due_day TEXT NOT NULL DEFAULT '';
CREATE INDEX error_book_due ON error_book(user_id, category, due_day);
CREATE TABLE tone_tallies (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  day TEXT NOT NULL,
  tone INTEGER NOT NULL,
  judged INTEGER NOT NULL DEFAULT 0,
  correct INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (user_id, day, tone)
);
)sql";

// Element v holds the script that produces version v + 1. The length is written out, and any
// element beyond the listed scripts is an empty view that latest_schema_version still counts, so
// the length and the list must grow together.
constexpr std::array<std::string_view, 5> kMigrations = {kV1, kV2, kV3, kV4, kV5};

}  // namespace

// The newest version is the number of scripts, 5 here.
int latest_schema_version() { return static_cast<int>(kMigrations.size()); }

int migrate(Database& db) {
  // Created outside the numbered scripts because it must exist before the current version can be
  // read. IF NOT EXISTS makes this a no-op on every later start.
  db.exec_script("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
  // MAX over an empty table still yields one row, with v null.
  auto row = db.query_one("SELECT MAX(version) AS v FROM schema_version");
  // A null or non-numeric v counts as version 0, so a fresh database runs every script.
  int current = row.is_object() && row["v"].is_number() ? row["v"].get<int>() : 0;
  // For example, from a stored 3 the loop runs v = 3 and 4, applying kV4 and kV5 and recording 4
  // and 5. A stored version at or above the script count runs nothing.
  for (int v = current; v < latest_schema_version(); ++v) {
    // A script and its version row commit together. If a statement throws, the transaction rolls
    // back, the exception leaves migrate, later scripts are not attempted, and the next start
    // retries from the same version.
    db.transaction([&] {
      db.exec_script(kMigrations[static_cast<std::size_t>(v)]);
      // Records v + 1, the version this script produced; rows accumulate, one per applied script.
      db.exec("INSERT INTO schema_version(version) VALUES (?)", {v + 1});
    });
  }
  // Returns the script count rather than the stored maximum, including when the database had
  // already recorded a higher version.
  return latest_schema_version();
}

}  // namespace kelvox::backend
