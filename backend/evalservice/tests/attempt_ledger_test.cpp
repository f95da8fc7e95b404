// The finished attempts kept for the learners' judge: by learner, for a
// while, and never more than the capacity.
#include <gtest/gtest.h>

#include "attempt_ledger.hpp"

namespace kelvox::evalsvc {
namespace {

using namespace std::chrono_literals;

// A finished attempt owned by the given learner, with one second of audio at 16 kHz and the given
// reference text.
FinishedAttempt attempt(const std::string& owner, const std::string& ref) {
  FinishedAttempt a;
  a.owner = owner;
  a.request = {"chapter", ref};
  a.samples = 16000;
  return a;
}

TEST(AttemptLedger, AnswersOnlyTheOwnerWhileTheEntryLives) {
  AttemptLedger ledger(8, 10min);
  const auto t0 = AttemptLedger::Clock::now();
  ledger.keep("a1", attempt("learner:1", "妈(ma1)"), t0);
  const auto found = ledger.find("a1", "learner:1", t0 + 1min);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->request.refText, "妈(ma1)");
  // The owner must match exactly. The empty owner matches no entry.
  EXPECT_FALSE(ledger.find("a1", "learner:2", t0 + 1min));
  EXPECT_FALSE(ledger.find("a1", "", t0 + 1min));
  EXPECT_FALSE(ledger.find("a2", "learner:1", t0 + 1min));
  // Eleven minutes is past the ten minute lifetime given to the ledger, so the entry no longer
  // answers.
  EXPECT_FALSE(ledger.find("a1", "learner:1", t0 + 11min));
}

TEST(AttemptLedger, KeepsNothingWithoutAnOwnerAndDropsTheOldestBeyondCapacity) {
  AttemptLedger ledger(3, 10min);
  const auto t0 = AttemptLedger::Clock::now();
  // An attempt with an empty owner is not stored at all.
  ledger.keep("anonymous", attempt("", "妈(ma1)"), t0);
  EXPECT_EQ(ledger.size(), 0u);
  for (int i = 0; i < 5; ++i)
    ledger.keep("a" + std::to_string(i), attempt("learner:1", "妈(ma1)"), t0 + std::chrono::seconds(i));
  EXPECT_EQ(ledger.size(), 3u);
  EXPECT_FALSE(ledger.find("a0", "learner:1", t0 + 10s));
  EXPECT_FALSE(ledger.find("a1", "learner:1", t0 + 10s));
  EXPECT_TRUE(ledger.find("a4", "learner:1", t0 + 10s));
  // Expired entries make room first.
  ledger.keep("late", attempt("learner:1", "妈(ma1)"), t0 + 20min);
  EXPECT_EQ(ledger.size(), 1u);
  EXPECT_TRUE(ledger.find("late", "learner:1", t0 + 20min));
}

}  // namespace
}  // namespace kelvox::evalsvc
