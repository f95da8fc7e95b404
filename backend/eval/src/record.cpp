// The final result record of one evaluation, as the speech kit hands it to
// the page and the backend judges it.
#include <cmath>

#include "kelvox/eval/evaluator.hpp"

namespace kelvox::eval {
namespace {

using json = nlohmann::ordered_json;

// What a learner is told when an answer cannot be assessed.
const char* problem_message(const std::string& problem) {
  // Each of the three known problem codes gets its own learner-facing message, and any other code
  // falls through to an empty message.
  if (problem == "silence") return "未检测到语音";
  if (problem == "clipping") return "录音音量过大，声音失真";
  if (problem == "too_short") return "录音过短";
  return "";
}

// Rounds to one decimal by scaling, rounding half away from zero, and scaling back. For example,
// 83.25 becomes 832.5, then 833, then 83.3. round2 does the same to two decimals.
double round1(double v) { return std::round(v * 10.0) / 10.0; }
double round2(double v) { return std::round(v * 100.0) / 100.0; }

// Writes each value in order as a two-decimal number. An empty vector gives an empty array, not
// null.
json points(const std::vector<float>& values) {
  json list = json::array();
  for (float v : values) list.push_back(round2(v));
  return list;
}

// An absent optional is written as an explicit null, so the key is always present.
json optional_int(const std::optional<int>& v) { return v ? json(*v) : json(nullptr); }

}  // namespace

json to_result_record(const Outcome& o, const Request& r) {
  const bool chapter = r.mode == "chapter";
  // A score is null unless the answer was assessable and the score applies to the mode. Accuracy
  // and completeness apply only in "chapter" mode, so a non-chapter record with overall 83.25
  // carries overall 83.3 and accuracy null.
  auto score = [&](double v, bool applies) { return o.assessable && applies ? json(round1(v)) : json(nullptr); };
  json j;
  j["mode"] = r.mode;
  j["refText"] = chapter ? r.refText : "";
  j["assessable"] = o.assessable;
  j["problem"] = o.problem;
  j["message"] = problem_message(o.problem);
  j["overall"] = score(o.overall, true);
  j["accuracy"] = score(o.accuracy, chapter);
  j["fluency"] = score(o.fluency, true);
  j["completeness"] = score(o.completeness, chapter);
  // Durations are written as whole milliseconds via lround. The speech rate keeps one decimal.
  j["duration_ms"] = std::lround(o.duration_ms);
  j["speaking_ms"] = std::lround(o.speaking_ms);
  j["speech_rate"] = round1(o.speech_rate);
  j["pause_count"] = o.pause_count;
  j["syllable_count"] = o.syllables_found;
  j["extra_syllables"] = o.extra_syllables;
  // No recogniser runs here: the recognised text is empty, never invented.
  j["hypothesis"] = "";
  j["audioUrl"] = "";  // the evaluation service fills in where it keeps the audio
  j["sentenceInfo"] = json::array();
  json details = json::array();
  for (const CharResult& c : o.chars) {
    json d;
    d["char"] = c.ch;
    d["pinyin"] = c.pinyin;
    // A negative expected or target tone means none was given, and is written as null.
    d["expected_tone"] = c.expected_tone >= 0 ? json(c.expected_tone) : json(nullptr);
    d["detected_tone"] = optional_int(c.detected_tone);
    d["confidence_level"] = optional_int(c.level);
    d["start_ms"] = c.start_ms;
    d["end_ms"] = c.end_ms;
    json contour = json::array();
    for (float v : c.contour) contour.push_back(round1(v));
    d["contour"] = contour;
    d["target_tone"] = c.target_tone >= 0 ? json(c.target_tone) : json(nullptr);
    d["pitch"] = points(c.pitch);
    d["target_pitch"] = points(c.target_pitch);
    json parts;
    parts["consonant"] = c.consonant;
    parts["consonant_value"] = optional_int(c.consonant_value);
    parts["vowel"] = c.vowel;
    parts["vowel_value"] = optional_int(c.vowel_value);
    // These keys are added only when they carry something, so a reader must treat their absence as
    // "not reported".
    if (!c.heard_consonant.empty()) parts["heard_consonant"] = c.heard_consonant;
    if (!c.heard_vowel.empty()) parts["heard_vowel"] = c.heard_vowel;
    if (c.consonant_unclear) parts["consonant_unclear"] = true;
    if (c.vowel_unclear) parts["vowel_unclear"] = true;
    d["particulars"] = parts;
    d["reasons"] = c.reasons;
    details.push_back(d);
  }
  j["details"] = details;
  return j;
}

}  // namespace kelvox::eval
