// The error book's review schedule and the per-tone tallies on both stores:
// an entry leaves after correct readings on two different days, "今日复习"
// lists what is due 1, 3 and 7 days after a wrong reading, a wrong reading
// starts the schedule over, and accuracy per tone follows the judged days.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <unistd.h>

#include "judge/review.hpp"
#include "postgres_test_db.hpp"
#include "store/migrations.hpp"
#include "store/postgres_database.hpp"
#include "store/sqlite_database.hpp"

namespace kelvox::backend {
namespace {

using testing::TestPostgres;

TEST(ReviewSchedule, CalendarDays) {
  EXPECT_EQ(add_days("2026-12-14", 1), "2026-12-15");
  EXPECT_EQ(add_days("2026-12-30", 3), "2027-01-02");
  EXPECT_EQ(add_days("2028-02-28", 1), "2028-02-29");
  EXPECT_EQ(add_days("2026-03-01", -1), "2026-02-28");
  EXPECT_EQ(add_days("14.12.2026", 1), "");
}

TEST(ReviewSchedule, DueOneThreeAndSevenDaysAfterTheMissThenWeekly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2026-12-01", "2026-12-02"},  // the day of the miss
      {"2026-12-02", "2026-12-04"},  // reviewed on day 1 → day 3
      {"2026-12-03", "2026-12-04"},  // reviewed late, still day 3
      {"2026-12-04", "2026-12-08"},  // day 3 → day 7
      {"2026-12-08", "2026-12-15"},  // then weekly from the review
  };
  for (const auto& [reviewed, due] : cases) EXPECT_EQ(next_review_day("2026-12-01", reviewed), due) << reviewed;
}

class ReviewStore : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "postgresql") {
      if (!TestPostgres::available()) GTEST_SKIP() << "no PostgreSQL test cluster";
      pg_ = std::make_unique<TestPostgres::Database>();
      db_ = std::make_unique<PostgresDatabase>(pg_->url(), 4);
    } else {
      dir_ = std::filesystem::temp_directory_path() / ("kelvox-review-" + std::to_string(::getpid()));
      std::filesystem::remove_all(dir_);
      std::filesystem::create_directories(dir_);
      db_ = std::make_unique<SqliteDatabase>(dir_ / "review.db");
    }
    migrate(*db_);
    db_->exec("INSERT INTO users(mobile, password_hash, created_at) VALUES ('13700000001', 'x', 1)");
    user_ = db_->query_one("SELECT id FROM users WHERE mobile = '13700000001'")["id"].get<std::int64_t>();
  }
  void TearDown() override {
    db_.reset();
    pg_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  void read(const std::string& text, bool well, const std::string& day) {
    file_reading(*db_, Reading{.user = user_,
                               .category = 1,
                               .text = text,
                               .word_json = R"([{"text":")" + text + R"(","pinyin":""}])",
                               .title = "t",
                               .audio = "a",
                               .score = well ? 100 : 0,
                               .read_well = well,
                               .today = day,
                               .now = 1});
  }
  Json entry(const std::string& text) {
    return db_->query_one("SELECT correct_days, due_day, missed_day FROM error_book WHERE user_id = ? AND text = ?",
                          {user_, text});
  }
  std::vector<std::string> due_on(const std::string& day) {
    std::vector<std::string> out;
    for (const auto& row :
         db_->query("SELECT text FROM error_book WHERE user_id = ? AND category = 1 AND due_day <= ?", {user_, day}))
      out.push_back(row["text"].get<std::string>());
    std::sort(out.begin(), out.end());  // byte order, whatever the store's collation
    return out;
  }

  std::unique_ptr<TestPostgres::Database> pg_;
  std::filesystem::path dir_;
  std::unique_ptr<Database> db_;
  std::int64_t user_ = 0;
};

TEST_P(ReviewStore, AnEntryLeavesAfterCorrectReadingsOnTwoDifferentDays) {
  read("八", false, "2026-12-01");
  read("八", true, "2026-12-02");
  read("八", true, "2026-12-02");  // the same day counts once
  ASSERT_TRUE(entry("八").is_object());
  EXPECT_EQ(entry("八")["correct_days"], 1);
  EXPECT_EQ(entry("八")["due_day"], "2026-12-04");
  read("八", true, "2026-12-04");
  EXPECT_TRUE(entry("八").is_null());
}

TEST_P(ReviewStore, AWrongReadingStartsTheScheduleOver) {
  read("不", false, "2026-12-01");
  read("不", true, "2026-12-02");
  read("不", false, "2026-12-04");
  EXPECT_EQ(entry("不")["correct_days"], 0);
  EXPECT_EQ(entry("不")["missed_day"], "2026-12-04");
  EXPECT_EQ(entry("不")["due_day"], "2026-12-05");
  read("不", true, "2026-12-05");
  ASSERT_TRUE(entry("不").is_object());  // one correct day since the miss
}

TEST_P(ReviewStore, TodaysReviewListsWhatIsDue) {
  read("一", false, "2026-12-01");  // due 12-02
  read("二", false, "2026-12-01");
  read("二", true, "2026-12-02");   // due 12-04
  read("三", false, "2026-12-03");  // due 12-04
  read("四", true, "2026-12-03");   // read well and never missed: not filed
  EXPECT_EQ(due_on("2026-12-01"), std::vector<std::string>{});
  EXPECT_EQ(due_on("2026-12-02"), std::vector<std::string>{"一"});
  EXPECT_EQ(due_on("2026-12-04"), (std::vector<std::string>{"一", "三", "二"}));
  // entries filed before the schedule existed count as due
  db_->exec("UPDATE error_book SET due_day = '', missed_day = '' WHERE text = '三'");
  EXPECT_EQ(due_on("2026-12-01"), std::vector<std::string>{"三"});
  read("三", true, "2026-12-05");
  EXPECT_EQ(entry("三")["due_day"], "2026-12-06");  // its schedule starts at this first reading
}

TEST_P(ReviewStore, AccuracyPerToneOverTheDays) {
  // tone 3: 1 of 2 on day 1, 2 of 2 on day 2; tone 4: 1 of 4; tone 2 judged outside the range
  tally_tone(*db_, user_, "2026-12-01", 3, true);
  tally_tone(*db_, user_, "2026-12-01", 3, false);
  tally_tone(*db_, user_, "2026-12-02", 3, true);
  tally_tone(*db_, user_, "2026-12-02", 3, true);
  for (int i = 0; i < 4; ++i) tally_tone(*db_, user_, "2026-12-02", 4, i == 0);
  tally_tone(*db_, user_, "2026-11-01", 2, false);
  tally_tone(*db_, user_, "2026-12-02", 0, false);  // neutral: not a tone to practise
  const Json a = tone_accuracy(*db_, user_, "2026-11-20", "2026-12-02");
  ASSERT_EQ(a["tones"].size(), 4u);
  EXPECT_EQ(a["tones"][0]["judged"], 0);
  EXPECT_EQ(a["tones"][1]["judged"], 0);
  EXPECT_EQ(a["tones"][2]["judged"], 4);
  EXPECT_DOUBLE_EQ(a["tones"][2]["accuracy"].get<double>(), 75.0);
  EXPECT_EQ(
      a["tones"][2]["series"],
      Json::parse(
          R"([{"date":"2026-12-01","judged":2,"accuracy":50.0},{"date":"2026-12-02","judged":2,"accuracy":100.0}])"));
  EXPECT_DOUBLE_EQ(a["tones"][3]["accuracy"].get<double>(), 25.0);
  EXPECT_EQ(a["weakest"], 4);
  EXPECT_EQ(a["tones"][3]["name"], "第四声");
  EXPECT_TRUE(tone_accuracy(*db_, user_, "2027-01-01", "2027-01-31")["weakest"].is_null());
}

INSTANTIATE_TEST_SUITE_P(Stores, ReviewStore, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace kelvox::backend
