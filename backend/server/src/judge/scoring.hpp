// The test's published deductions and grade bands.
#pragma once

#include <string>

namespace kelvox::backend {

struct SyllableCounts {
  int wrong = 0, inexact = 0, missed = 0;
};

double round1(double v);
// Single syllables, 10 points: −0.1 per wrong or missed, −0.05 per inexact.
double score_single(const SyllableCounts& c);
// Multi-syllable words, 20 points: −0.2 per wrong or missed, −0.1 per inexact.
double score_words(const SyllableCounts& c);
// Passage, 30 points: −0.1 per wrong or missed syllable, −0.05 per inexact,
// a fluency deduction (0, 0.5, 1 or 2) and 1 point for running over 240 s.
double score_passage(const SyllableCounts& c, double fluency, int usage_seconds);
// Topic, 40 points: at most 30 s of speech scores 0; short time costs 1–6
// points; fluency 0–5; pronunciation by the measured tone accuracy (2 points
// when it could not be measured).
double score_topic(double speaking_seconds, double fluency, double accuracy);
// "一级甲等" … "三级乙等", "不入级".
std::string grade_for(double total);

}  // namespace kelvox::backend
