// Mock exam: section submission and scoring, logs, audio addresses, answer
// detail, transcript, topic analysis, record list and ranking.
#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <map>

#include "api/accounts.hpp"
#include "api/content.hpp"
#include "judge/judging.hpp"
#include "judge/scoring.hpp"

namespace kelvox::backend {
namespace {

namespace text {
// These messages go back to the client in ApiError or ok() answers. The recording messages also
// end up stored in a section's measures as no_recording_reason.
constexpr const char* kNoPaper = "试卷不存在";
constexpr const char* kBadType = "题型不正确";
constexpr const char* kSubmitted = "提交成功";
constexpr const char* kNoRecord = "考试记录不存在";
constexpr const char* kNoTopic = "未找到命题说话作答";
constexpr const char* kAnalysisRunning = "分析中";
// Why a section was scored without a recording (kept in its record).
constexpr const char* kNoRecording = "未提交录音";
constexpr const char* kUnknownRecording = "录音地址无效或录音不存在";
constexpr const char* kForeignRecording = "录音不属于当前考生";
constexpr const char* kUnverifiedRecording = "无法确认录音属于当前考生";
constexpr const char* kErrorBookTitle = "模拟考试";
}  // namespace text

// record_submit lets a later section join an unfinished record only if that record was created
// less than 10800 s before now. For example, section 2 sent 3 h 1 min after section 1 opens a
// fresh record.
constexpr std::int64_t kOpenRecordSeconds = 3 * 3600;  // a new exam starts after this long
// Stored as analysis_ready_at = now + 2. refresh_analysis switches status 2 to 1 on the first read
// at or after that second.
constexpr std::int64_t kAnalysisDelay = 2;             // seconds the analysis reports "running"
// record_log truncates the log content to this many bytes before storing it.
constexpr std::size_t kMaxLogBytes = 64 * 1024;

// The evaluator judges a character 1 correct, 2 inexact, 3 wrong, or gives
// no level when it was not read; the answer detail marks 2 misread and
// 3 missed. An inexact reading costs part of a point but is not marked.
constexpr int kMarkRead = 1, kMarkMisread = 2, kMarkMissed = 3;
// A non-integer level, including null from an absent level, becomes missed (3). Level 3 becomes
// misread (2). Every other integer becomes read (1), so an inexact level 2 shows as read.
int answer_mark(const Json& evaluator_level) {
  if (!evaluator_level.is_number_integer()) return kMarkMissed;
  return evaluator_level.get<int>() == 3 ? kMarkMisread : kMarkRead;
}

// Outcome of one submitted section. errors counts the marked characters, words holds the
// per-character marks shown in the answer detail, and measures is stored as JSON. from_recording
// and recording are set only by judge_section.
struct SectionResult {
  double score = 0;
  int errors = 0;
  Json words = Json::array();
  Json measures = Json::object();
  bool from_recording = false;
  std::string recording;              // the address it was scored from
  Json judged_words = Json::array();  // the judge's own levels, for the error book
};

// The recording a section is scored from, or why there is none: the uploaded
// copy when it is the learner's, else the evaluation service's attempt when
// the service keeps it as the learner's.
struct SectionRecording {
  // Empty when no usable recording was found; problem then says why.
  std::string url;
  std::string problem;
};

// The uploaded address mine is tried before the service address zy, and the first one
// recording_source accepts as the learner's wins. Otherwise the reason keeps the worst finding:
// foreign over unverified over unknown over none. Example: mine unknown and zy foreign ends as
// kForeignRecording; both empty ends as kNoRecording.
SectionRecording section_recording(App& app, std::int64_t user, const std::string& mine, const std::string& zy) {
  std::string problem = text::kNoRecording;
  for (const std::string* candidate : {&mine, &zy}) {
    if (candidate->empty()) continue;
    switch (recording_source(app, user, *candidate)) {
      case RecordingSource::own_upload:
      case RecordingSource::own_attempt: return {*candidate, ""};
      case RecordingSource::foreign: problem = text::kForeignRecording; break;
      case RecordingSource::unverified:
        // An unverified candidate never overrides an earlier foreign finding.
        if (problem != text::kForeignRecording) problem = text::kUnverifiedRecording;
        break;
      case RecordingSource::unknown:
        // Unknown only replaces the default reason, so it never hides a foreign or unverified
        // finding.
        if (problem == text::kNoRecording) problem = text::kUnknownRecording;
        break;
    }
  }
  return {"", problem};
}

// Judges the section's recording; on success `r` holds where it came from,
// otherwise the reason there is no usable recording is answered.
template <typename JudgeFn>
std::string judge_section(App& app, std::int64_t user, const std::string& mine, const std::string& zy, SectionResult& r,
                          JudgeFn&& judge) {
  // An empty url means neither candidate qualified, and the judge is not called at all.
  const SectionRecording rec = section_recording(app, user, mine, zy);
  if (rec.url.empty()) return rec.problem;
  try {
    // An ApiError from the judge becomes the section's reason and the section counts as
    // unrecorded. Other exception types are not caught here.
    judge(rec.url);
  } catch (const ApiError& e) {
    return e.what();  // silent, too short, unreadable...
  }
  // Set only after the judge returned normally, so from_recording implies a completed judgement.
  r.from_recording = true;
  r.recording = rec.url;
  return "";
}

// Must run after measures has been assigned in full. Both callers replace r.measures wholesale
// first, which would otherwise erase these keys.
void note_recording(SectionResult& r, const std::string& problem) {
  r.measures["from_recording"] = r.from_recording;
  if (r.from_recording) r.measures["recording"] = r.recording;
  else r.measures["no_recording_reason"] = problem;
}

// A character is scored only when its first byte is at or above 0xE4 and it is not one of the
// listed punctuation marks. Empty text, ASCII and this punctuation are never scored and consume no
// detail entry.
bool is_reading_mark(const std::string& t) {
  return !t.empty() && static_cast<unsigned char>(t[0]) >= 0xE4 && t != "，" && t != "。" && t != "、" && t != "！" &&
         t != "？" && t != "；" && t != "：" && t != "“" && t != "”";
}

// Levels for the section's characters from our own judgement of the
// recording. With a judge, nothing the page reports is scored: no usable
// recording means every character missed. Only a backend without a judge
// takes the engine result's per-character details.
SectionResult score_reading(App& app, std::int64_t user, const Json& paper, int tt, const std::string& mine,
                            const std::string& zy, const Json& payload, int usage) {
  // The section's expected characters come from the paper, not from the client. The client
  // supplies only levels or recordings.
  const Json material = exam_section_words(paper, tt);
  Words words;
  for (const auto& w : material) words.push_back(w);
  SectionResult r;
  std::optional<Judged> judged;
  std::string problem;
  // judged stays empty when the judge threw or no recording qualified. The fallback below then
  // counts every scored character as missed.
  if (app.judge) {
    problem = judge_section(app, user, mine, zy, r, [&](const std::string& url) {
      // Only the passage section (tt 3) passes a passage reference to the judge. Single characters
      // and words pass an empty one.
      judged = judge_recording(app, user, url, words, "chapter", tt == 3 ? passage_ref(material) : "");
    });
  }
  SyllableCounts counts;
  double fluency = 0;
  if (judged) {
    // Both copies start from the judge's levels. The mark conversion below rewrites only r.words,
    // so judged_words keeps the raw levels for the error book.
    r.words = judged->words;
    r.judged_words = judged->words;
    counts = {judged->wrong, judged->inexact, judged->missed};
    fluency = judged->raw.fluency;
  } else {
    // Page-reported details are read only when no judge is configured. With a judge this list is
    // empty, so each scored character falls through to missed.
    const Json details = !app.judge && payload.is_object() ? payload.value("details", Json::array()) : Json::array();
    // next advances only on scored characters, so details line up with readable characters and
    // skip punctuation. For characters A, "，", B with details [d0, d1], A gets d0 and B gets d1.
    std::size_t next = 0;
    for (const auto& w : words) {
      Json jw = Json::array();
      for (const auto& ch : w) {
        Json jc = {{"text", ch.value("text", "")}, {"pinyin", ch.value("pinyin", "")}};
        if (!is_reading_mark(ch.value("text", ""))) {
          // Level 1 becomes the read mark, so punctuation never adds to errors or counts.
          jc["confidence_level"] = 1;
        } else {
          const Json d = next < details.size() ? details[next++] : Json();
          const Json lv = d.is_object() && d.contains("confidence_level") ? d["confidence_level"] : Json();
          // A level outside 1..3, a non-integer level, or running out of details all count the
          // character as missed.
          if (lv.is_number_integer() && lv.get<int>() >= 1 && lv.get<int>() <= 3) {
            const int level = lv.get<int>();
            jc["confidence_level"] = level;
            // Level 1 counts nothing. Level 2 lowers the score through inexact but is not marked
            // in the answer detail.
            if (level == 2) ++counts.inexact;
            if (level == 3) ++counts.wrong;
          } else {
            ++counts.missed;  // not read: no level
          }
        }
        jw.push_back(jc);
      }
      r.words.push_back(jw);
    }
    // The fluency figure is taken from "fluency", then from "fluency_score", else it is 0. It is
    // only used when there is no judge.
    if (!app.judge && payload.is_object())
      fluency = field_double(payload, "fluency", field_double(payload, "fluency_score", 0));
  }
  for (auto& w : r.words)
    for (auto& c : w)
      c["confidence_level"] = answer_mark(c.contains("confidence_level") ? c["confidence_level"] : Json());
  // For example, wrong 2, inexact 3 and missed 1 gives errors 3.
  r.errors = counts.wrong + counts.missed;  // the marked characters; inexact ones only cost part of a point
  // Sections 1, 2 and 3 use their own scoring function. Only the passage score also uses fluency
  // and usage time.
  r.score = tt == 1 ? score_single(counts) : tt == 2 ? score_words(counts) : score_passage(counts, fluency, usage);
  // Replaces any earlier measures, which is why note_recording is called after this.
  r.measures = {{"wrong", counts.wrong}, {"inexact", counts.inexact}, {"missed", counts.missed}, {"fluency", fluency}};
  if (app.judge) {
    // With a judge, a section without a judged recording scores 0 whatever the counts say.
    if (!judged) r.score = 0;  // nothing was read
    note_recording(r, problem);
  }
  return r;
}

// With a judge, all figures come from a "freedom" judgement of the recording with no expected
// words. Without one, they come from the page payload. accuracy stays 0 without a judge.
SectionResult score_topic_answer(App& app, std::int64_t user, const std::string& mine, const std::string& zy,
                                 const Json& payload, int usage) {
  SectionResult r;
  double speaking_s = 0, fluency = 0, accuracy = 0, rate = 0;
  int pauses = 0;
  bool measured = false;
  std::string problem;
  if (app.judge) {
    problem = judge_section(app, user, mine, zy, r, [&](const std::string& url) {
      Judged j = judge_recording(app, user, url, {}, "freedom");
      speaking_s = j.raw.speaking_ms / 1000.0;
      fluency = j.raw.fluency;
      accuracy = j.raw.accuracy;
      rate = j.raw.speech_rate;
      pauses = j.raw.pause_count;
      measured = true;
    });
  } else if (payload.is_object()) {  // no judge: the engine's figures, else steady speech
    speaking_s = field_double(payload, "speaking_ms", 0) / 1000.0;
    fluency = field_double(payload, "fluency", 0);
    rate = field_double(payload, "speech_rate", 0);
    pauses = static_cast<int>(field_int(payload, "pause_count", 0));
    // Only a positive speaking_ms from the payload counts as measured.
    measured = speaking_s > 0;
    // An estimate from usage time: for example, usage 200 s gives min(200, 180) × 0.8 = 144 s.
    // measured stays false.
    if (!measured) speaking_s = std::min(usage, 180) * 0.8;
  }
  // Without a judge the topic is always scored, including from the estimate. With a judge an
  // unmeasured answer scores 0.
  r.score = app.judge && !measured ? 0 : score_topic(speaking_s, fluency, accuracy);
  // analyse_topic reads these rounded figures back later, so the key names must stay in step with
  // it.
  r.measures = {{"speaking_seconds", round1(speaking_s)},
                {"fluency", round1(fluency)},
                {"accuracy", round1(accuracy)},
                {"speech_rate", round1(rate)},
                {"pause_count", pauses},
                {"measured", measured},
                {"usage_time", usage}};
  if (app.judge) note_recording(r, problem);
  return r;
}

// Mistakes of a judged reading section go into the learner's error book as
// practice mistakes do: characters one by one, words, passage paragraphs.
void record_section_errors(App& app, std::int64_t user, const Json& paper, int tt, const SectionResult& s) {
  // Only sections actually judged from a recording, and only reading sections 1 to 3, reach the
  // error book.
  if (!s.from_recording || tt > 3) return;
  // The entry title is the fixed exam title, followed by a space and the paper title when the
  // paper has a string title.
  const std::string title =
      std::string(text::kErrorBookTitle) + (paper.is_object() && paper.contains("title") && paper["title"].is_string()
                                                ? " " + paper["title"].get<std::string>()
                                                : "");
  // A passage is recorded one paragraph per call, each as a one-element array of type 3. Character
  // and word sections go in one call.
  if (tt == 3) {
    for (const auto& paragraph : s.judged_words)
      record_errors(app, user, 3, Json::array({paragraph}), title, s.recording);
  } else {
    record_errors(app, user, tt, s.judged_words, title, s.recording);
  }
}

// The analysis of a topic answer from what was measured (there is no recogniser).
Json analyse_topic(const Json& m, const std::string& spoken) {
  // Missing measures default to 0, so an empty object still gives a full analysis with zero
  // scores.
  const double secs = m.value("speaking_seconds", 0.0), fluency = m.value("fluency", 0.0),
               rate = m.value("speech_rate", 0.0);
  const int pauses = m.value("pause_count", 0);
  auto clamp100 = [](double v) { return std::clamp(std::round(v), 0.0, 100.0); };
  // 180 s scores 100. For example, 90 s scores 50, and anything over 180 s is capped at 100.
  const double dur_score = clamp100(secs / 180 * 100);
  // 240 syllables per minute scores 100, and each 2.4 away costs a point. For example, 180 scores
  // 75, 480 or more scores 0, and an unmeasured rate (0) scores 0.
  const double pace_score = rate <= 0 ? 0 : clamp100(100 - std::abs(rate - 240) / 2.4);
  // Up to 6 long pauses are free and each further one costs 6. For example, 10 pauses score 76,
  // and 23 or more score 0.
  const double pause_score = clamp100(100 - std::max(0, pauses - 6) * 6);
  Json dims = Json::array();
  dims.push_back({{"name", "说话时长"},
                  {"score", dur_score},
                  {"comment", "有效说话约 " + std::to_string(static_cast<int>(secs)) + " 秒（要求 3 分钟）"}});
  dims.push_back(
      {{"name", "语速"},
       {"score", pace_score},
       {"comment", rate > 0 ? "每分钟约 " + std::to_string(static_cast<int>(rate)) + " 个音节（自然语速约 240）"
                            : "未能测得语速"}});
  dims.push_back({{"name", "停顿"}, {"score", pause_score}, {"comment", "较长停顿 " + std::to_string(pauses) + " 次"}});
  dims.push_back({{"name", "流畅度"}, {"score", clamp100(fluency)}, {"comment", "由停顿和语流连贯程度测得"}});
  Json suggestions = Json::array();
  // The thresholds are under 170 s, under 180 per minute, over 300 per minute and over 6 pauses.
  // The general advice is added only when none of them applies.
  if (secs < 170) suggestions.push_back("说满 3 分钟：提前想好三四个要点，每个要点举一个具体例子。");
  if (rate > 0 && rate < 180) suggestions.push_back("语速偏慢，试着把句子说完整、连贯，减少拖音。");
  if (rate > 300) suggestions.push_back("语速偏快，注意吐字清楚，句末稍作停顿。");
  if (pauses > 6) suggestions.push_back("停顿较多，可先用“首先、其次、最后”搭好框架，减少思考时的中断。");
  if (suggestions.empty()) suggestions.push_back("时长和语流都不错，继续保持，并注意用词准确、语句规范。");
  std::string summary = "本次有效说话约 " + std::to_string(static_cast<int>(secs)) + " 秒，较长停顿 " +
                        std::to_string(pauses) +
                        " 次。说话内容无法自动转写，以上分析只基于录音测得的时长、语速和停顿。";
  // text_punctuated echoes the client's paper_result unchanged, because nothing is transcribed
  // here.
  return {{"text_punctuated", spoken}, {"summary", summary}, {"dimensions", dims}, {"suggestions", suggestions}};
}

// Another learner's record and a missing id give the same error, so record ids of others are not
// revealed.
Json owned_record(App& app, std::int64_t user, std::int64_t id) {
  auto rec = app.db.query_one("SELECT * FROM exam_records WHERE id = ? AND user_id = ?", {id, user});
  if (!rec.is_object()) throw ApiError(0, text::kNoRecord);
  return rec;
}

// Keyed by test_type. If two rows shared a type, the later one in query order would replace the
// earlier.
std::map<int, Json> record_sections(App& app, std::int64_t record_id) {
  std::map<int, Json> out;
  for (auto& d : app.db.query("SELECT * FROM exam_details WHERE record_id = ?", {record_id}))
    out[d["test_type"].get<int>()] = d;
  return out;
}

// The sum of all stored section scores, rounded to one decimal.
double record_total(App& app, std::int64_t record_id) {
  double total = 0;
  for (auto& [tt, d] : record_sections(app, record_id)) total += d["score"].get<double>();
  return round1(total);
}

// Flow: validate, score the section, write error-book entries, then do one transaction. That
// transaction finds or opens the record, upserts the section, recomputes the total and grade, and
// optionally closes the record.
Json record_submit(Call& c) {
  const auto paper_id = field_int(c.params, "paper_id", 0);
  const int tt = static_cast<int>(field_int(c.params, "test_type", 0));
  // Sections 1 to 3 are reading sections and 4 is the topic answer. Any other value is refused
  // before any work.
  if (tt < 1 || tt > 4) throw ApiError(0, text::kBadType);
  Json paper = load_paper(c.app, paper_id, "exam");
  if (paper.is_null()) throw ApiError(0, text::kNoPaper);
  // Usage time is kept within 0..3600 s.
  const int usage = static_cast<int>(std::clamp<std::int64_t>(field_int(c.params, "usage_time", 0), 0, 3600));
  // A non-object payload is replaced by an empty object, so the scorers never see a scalar.
  const Json payload =
      c.params.contains("payload") && c.params["payload"].is_object() ? c.params["payload"] : Json::object();
  const std::string mine = field_text(c.params, "mine_audio");
  // The service's address is taken only from a string payload.audioUrl.
  const std::string zy = payload.contains("audioUrl") && payload["audioUrl"].is_string()
                             ? payload["audioUrl"].get<std::string>()
                             : std::string();
  const std::string spoken = field_text(c.params, "paper_result");
  // The topic section is the last one, so it closes the exam unless complete is sent. Earlier
  // sections leave it open by default.
  const auto complete = field_int(c.params, "complete", tt == 4 ? 1 : 0);

  // Scoring and judging run before the transaction, so no record exists yet while a slow judgement
  // runs.
  SectionResult s = tt == 4 ? score_topic_answer(c.app, c.user(), mine, zy, payload, usage)
                            : score_reading(c.app, c.user(), paper, tt, mine, zy, payload, usage);
  // Error-book entries are written here, outside and before the transaction below.
  record_section_errors(c.app, c.user(), paper, tt, s);
  const auto now = now_seconds();
  std::int64_t record_id = 0, detail_id = 0;
  c.app.db.transaction([&] {
    // The first section always opens a new exam; later sections join the
    // learner's latest unfinished exam of this paper, so an exam abandoned
    // earlier never mixes into the next one.
    const Json open = tt == 1 ? Json()
                              : c.app.db.query_one(
                                    "SELECT id FROM exam_records WHERE user_id = ? AND paper_id = ? AND "
                                    "completed_at IS NULL AND created_at > ? ORDER BY id DESC LIMIT 1",
                                    {c.user(), paper_id, now - kOpenRecordSeconds});
    // A joinable record is reused. Otherwise a new one is inserted, with fast defaulting to 2.
    record_id = open.is_object()
                    ? open["id"].get<std::int64_t>()
                    : c.app.db
                          .exec("INSERT INTO exam_records(user_id, paper_id, fast, created_at) VALUES (?, ?, ?, ?)",
                                {c.user(), paper_id, field_int(c.params, "fast", 2), now})
                          .last_id;
    // An analysis is offered (status 2) only when the answer was transcribed by the page or
    // measured. Otherwise the status is -2 and ai_analyze returns no analysis.
    const bool analyse = tt == 4 && (!spoken.empty() || s.measures.value("measured", false));
    // Computed for every topic section and stored even when analyse is false. For reading sections
    // an empty object is stored.
    const Json analysis = tt == 4 ? analyse_topic(s.measures, spoken) : Json::object();
    std::string payload_text = payload.dump();
    // A payload above 512 KiB is stored as "{}". The scored figures are saved in their own columns
    // regardless.
    if (payload_text.size() > 512 * 1024) payload_text = "{}";  // keep the scored figures, not an oversized record
    // Resubmitting a section of the same record overwrites it in place. created_at is not in the
    // update list, so it keeps the first submission's time.
    c.app.db.exec(
        "INSERT INTO exam_details(record_id, test_type, test_id, usage_time, payload, mine_audio, zy_audio_url, "
        "paper_result, score, error_number, words, measures, ai_status, analysis, analysis_ready_at, created_at, "
        "scored_from_recording) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(record_id, test_type) DO UPDATE SET "
        "test_id = excluded.test_id, usage_time = excluded.usage_time, payload = excluded.payload, "
        "mine_audio = excluded.mine_audio, zy_audio_url = excluded.zy_audio_url, paper_result = excluded.paper_result, "
        "score = excluded.score, error_number = excluded.error_number, words = excluded.words, "
        "measures = excluded.measures, ai_status = excluded.ai_status, analysis = excluded.analysis, "
        "analysis_ready_at = excluded.analysis_ready_at, scored_from_recording = excluded.scored_from_recording",
        {record_id, tt, field_text(c.params, "test_id"), usage, payload_text, mine, zy, spoken, s.score, s.errors,
         s.words.dump(), s.measures.dump(), analyse ? 2 : -2, analysis.dump(), now + kAnalysisDelay, now,
         s.from_recording || !c.app.judge ? 1 : 0});
    // The id is read back by key, so it is right whether the upsert inserted or updated the row.
    detail_id =
        c.app.db.query_one("SELECT id FROM exam_details WHERE record_id = ? AND test_type = ?", {record_id, tt})["id"]
            .get<std::int64_t>();
    // Recomputed from all stored sections, so a replaced section's old score drops out of the
    // total.
    const double total = record_total(c.app, record_id);
    c.app.db.exec("UPDATE exam_records SET total_score = ?, level = ? WHERE id = ?",
                  {total, grade_for(total), record_id});
    // Once completed_at is set, the record no longer matches the open-record query and later
    // sections start a new exam.
    if (complete == 1) c.app.db.exec("UPDATE exam_records SET completed_at = ? WHERE id = ?", {now, record_id});
  });
  Json answer = {{"record_id", record_id}, {"record_details_id", detail_id}, {"score", s.score}};
  // The reason is added only with a judge, since without one sections are never refused for
  // lacking a recording.
  if (c.app.judge && !s.from_recording) answer["no_recording_reason"] = s.measures["no_recording_reason"];
  return ok(answer, text::kSubmitted);
}

// A string content is stored as sent, any other JSON value as its serialised text, and an absent
// content as an empty string.
Json record_log(Call& c) {
  std::string content =
      c.params.contains("content")
          ? (c.params["content"].is_string() ? c.params["content"].get<std::string>() : c.params["content"].dump())
          : "";
  if (content.size() > kMaxLogBytes) content.resize(kMaxLogBytes);
  // fast is cut to 8 bytes and test_paper_id to 32 bytes before storing.
  c.app.db.exec(
      "INSERT INTO paper_logs(user_id, text_type, fast, test_paper_id, content, created_at) VALUES (?, ?, ?, ?, ?, ?)",
      {c.user(), field_int(c.params, "text_type", 0), field_text(c.params, "fast").substr(0, 8),
       field_text(c.params, "test_paper_id").substr(0, 32), content, now_seconds()});
  return ok();
}

// Only audio addresses change here. Score, marks and recording provenance stay as they were
// scored.
Json renew_detail(Call& c) {
  const auto id = field_int(c.params, "record_details_id", 0);
  auto d = c.app.db.query_one(
      "SELECT d.id FROM exam_details d JOIN exam_records r ON r.id = d.record_id "
      "WHERE d.id = ? AND r.user_id = ?",
      {id, c.user()});
  // The join limits this to details of the caller's own records. Another learner's id gets the
  // not-found error.
  if (!d.is_object()) throw ApiError(0, text::kNoRecord);
  const std::string mine = field_text(c.params, "mine_audio"), zy = field_text(c.params, "zy_audio_url");
  // An empty address leaves the stored one as it is. Non-empty ones are cut to 2000 bytes.
  if (!mine.empty()) c.app.db.exec("UPDATE exam_details SET mine_audio = ? WHERE id = ?", {mine.substr(0, 2000), id});
  if (!zy.empty()) c.app.db.exec("UPDATE exam_details SET zy_audio_url = ? WHERE id = ?", {zy.substr(0, 2000), id});
  return ok();
}

// Moves a finished analysis from "running" to "done".
Json refresh_analysis(App& app, Json d) {
  // The transition happens lazily on read and is written back. Status -2, meaning no analysis, and
  // status 1 pass through unchanged.
  if (d["ai_status"].get<int>() == 2 && now_seconds() >= d["analysis_ready_at"].get<std::int64_t>()) {
    app.db.exec("UPDATE exam_details SET ai_status = 1 WHERE id = ?", {d["id"]});
    d["ai_status"] = 1;
  }
  return d;
}

Json record_detail(Call& c) {
  const Json rec = owned_record(c.app, c.user(), field_int(c.params, "id", 0));
  auto sections = record_sections(c.app, rec["id"].get<std::int64_t>());
  const Json paper = load_paper(c.app, rec["paper_id"].get<std::int64_t>(), "exam");
  // Section keys and full marks for sections 1 to 4 (10, 20, 30, 40), indexed by tt − 1.
  static const std::array<std::pair<const char*, double>, 4> names = {
      {{"monosyllable", 10}, {"polysyllabic", 20}, {"reading", 30}, {"proposition", 40}}};
  Json details = Json::object();
  for (int tt = 1; tt <= 4; ++tt) {
    const auto& [name, full] = names[static_cast<std::size_t>(tt - 1)];
    // Defaults shown for an unanswered section: zero score, no errors, no marks.
    Json s = {{"full_marks", full}, {"total_score", 0}, {"error_number", 0}, {"words", Json::array()}};
    if (sections.contains(tt)) {
      // Only the topic section carries an analysis status that may need moving to done.
      Json d = tt == 4 ? refresh_analysis(c.app, sections[tt]) : sections[tt];
      s["id"] = d["id"];
      s["total_score"] = d["score"];
      s["error_number"] = d["error_number"];
      s["words"] = parse_json_or(d["words"], Json::array());
      s["mine_audio"] = d["mine_audio"];
      s["zy_audio_url"] = d["zy_audio_url"];
      const Json measures = parse_json_or(d["measures"], Json::object());
      if (measures.contains("no_recording_reason")) s["no_recording_reason"] = measures["no_recording_reason"];
      if (tt == 4) {
        s["paper_result"] = d["paper_result"];
        s["ai_status"] = d["ai_status"];
      }
    } else if (tt == 4) {
      s["id"] = 0;
      s["paper_result"] = "";
      s["ai_status"] = -2;
    }
    // Reference audio is looked up from the paper for every reading section, answered or not.
    if (tt < 4 && paper.is_object()) {
      Words words;
      for (const auto& w : exam_section_words(paper, tt)) words.push_back(w);
      s["standard_audio"] = standard_audio_for(c.app, words);
    }
    details[name] = s;
  }
  return ok({{"details", details}});
}

Json ai_analyze(Call& c) {
  Json d;
  // A positive details_id selects one topic detail. Otherwise the topic detail of record_id is
  // used. Both paths are limited to the caller's records.
  if (has_field(c.params, "details_id") && field_int(c.params, "details_id", 0) > 0) {
    d = c.app.db.query_one(
        "SELECT d.* FROM exam_details d JOIN exam_records r ON r.id = d.record_id WHERE d.id = ? AND "
        "r.user_id = ? AND d.test_type = 4",
        {field_int(c.params, "details_id", 0), c.user()});
  } else {
    d = c.app.db.query_one(
        "SELECT d.* FROM exam_details d JOIN exam_records r ON r.id = d.record_id WHERE r.id = ? AND "
        "r.user_id = ? AND d.test_type = 4",
        {field_int(c.params, "record_id", 0), c.user()});
  }
  if (!d.is_object()) throw ApiError(0, text::kNoTopic);
  d = refresh_analysis(c.app, d);
  const int status = d["ai_status"].get<int>();
  Json data = {{"ai_status", status}, {"content", ""}, {"error", ""}};
  // The stored analysis is returned only once done. While running, or when unavailable, an empty
  // object is returned.
  if (status == 1) data["analysis"] = parse_json_or(d["analysis"], Json::object());
  else data["analysis"] = Json::object();
  return ok(data, status == 2 ? text::kAnalysisRunning : "成功");
}

Json transcript(Call& c) {
  const Json rec = owned_record(c.app, c.user(), field_int(c.params, "record_id", 0));
  auto sections = record_sections(c.app, rec["id"].get<std::int64_t>());
  auto score = [&](int tt) { return sections.contains(tt) ? sections[tt]["score"].get<double>() : 0.0; };
  // Summed from the sections rather than read from total_score. It matches record_total's
  // rounding.
  const double total = round1(score(1) + score(2) + score(3) + score(4));
  return ok({{"record_id", rec["id"]},
             {"monosyllable_score", score(1)},
             {"polysyllabic_score", score(2)},
             {"reading_score", score(3)},
             {"proposition_score", score(4)},
             {"total_score", total},
             {"testing_level", {{"title", grade_for(total)}}}});
}

Json record_list(Call& c) {
  // Defaults to 15 items per page and passes 100 as paging's other limit.
  const Json pg = paging(c.params, 15, 100);
  const auto days = field_int(c.params, "days", 0);
  std::int64_t since = 0;
  // days 1 starts at today's local midnight and days 7 at midnight six days earlier. A
  // non-positive days value keeps since 0, which lists every record.
  if (days > 0) {  // from local midnight, days − 1 days before today
    const auto now = now_seconds();
    std::time_t tt = static_cast<std::time_t>(now - (days - 1) * 86400);
    std::tm tm{};
    localtime_r(&tt, &tm);
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    since = static_cast<std::int64_t>(std::mktime(&tm));
  }
  const std::string where =
      "r.user_id = ? AND r.created_at >= ? AND EXISTS (SELECT 1 FROM exam_details d WHERE d.record_id = r.id)";
  Json lists = Json::array();
  for (auto& r :
       c.app.db.query("SELECT r.*, p.title AS paper_title FROM exam_records r LEFT JOIN papers p ON p.id = r.paper_id "
                      "WHERE " +
                          where + " ORDER BY r.created_at DESC, r.id DESC LIMIT ? OFFSET ?",
                      {c.user(), since, pg["limit"], pg["offset"]})) {
    const double total = r["total_score"].get<double>();
    // An unfinished record shows its creation time as its result time.
    const auto result_time =
        r["completed_at"].is_number() ? r["completed_at"].get<std::int64_t>() : r["created_at"].get<std::int64_t>();
    lists.push_back({{"id", r["id"]},
                     {"record_id", r["id"]},
                     {"paper_id", r["paper_id"]},
                     {"paper_title", r["paper_title"].is_string() ? r["paper_title"] : Json("")},
                     {"fast", r["fast"]},
                     {"fast_text", r["fast"].get<int>() == 1 ? "快速" : "普通"},
                     {"total_score", total},
                     {"testing_level", {{"title", grade_for(total)}}},
                     {"level", grade_for(total)},
                     {"complete", r["completed_at"].is_number() ? 1 : 0},
                     {"result_time_text", local_datetime(result_time)},
                     {"create_time_text", local_datetime(r["created_at"].get<std::int64_t>())}});
  }
  // Same filter without paging, so test_total counts every matching record.
  const auto total =
      c.app.db.query_one("SELECT COUNT(*) AS n FROM exam_records r WHERE " + where, {c.user(), since})["n"];
  return ok({{"lists", lists}, {"test_total", total}});
}

Json ranking(Call& c) {
  const Json pg = paging(c.params, 50, 100);
  // Best completed full exam of every learner (all four sections answered).
  // Exams with a section scored without a recording never rank.
  const std::string rankable =
      "r.completed_at IS NOT NULL AND (SELECT COUNT(*) FROM exam_details d WHERE d.record_id = r.id) = 4 AND NOT "
      "EXISTS (SELECT 1 FROM exam_details d WHERE d.record_id = r.id AND d.scored_from_recording = 0)";
  // One row per learner holding the learner's highest rankable total.
  const std::string best =
      "SELECT r.user_id, MAX(r.total_score) AS best FROM exam_records r WHERE " + rankable + " GROUP BY r.user_id";
  Json items = Json::array();
  // When a learner reached the same best score more than once, the lowest record id is shown.
  // Learners with equal best scores are ordered by that id.
  for (auto& row : c.app.db.query(
           "SELECT b.user_id, b.best, u.nickname, u.avatar, (SELECT r.id FROM exam_records r WHERE r.user_id = "
           "b.user_id AND " +
               rankable + " AND r.total_score = b.best ORDER BY r.id LIMIT 1) AS record_id FROM (" + best +
               ") b JOIN users u ON u.id = b.user_id ORDER BY b.best DESC, record_id ASC LIMIT ? OFFSET ?",
           {pg["limit"], pg["offset"]})) {
    items.push_back({{"id", row["record_id"]},
                     {"user_id", row["user_id"]},
                     {"user_nickname", row["nickname"]},
                     {"user_avatar", media_address(c.app, row["avatar"])},
                     {"score", row["best"]},
                     {"total_score", row["best"]}});
  }
  // The total is the number of learners with at least one rankable exam.
  const auto total = c.app.db.query_one("SELECT COUNT(*) AS n FROM (" + best + ") b")["n"];
  return ok({{"items", items}, {"total", total}});
}

}  // namespace

// Each of these routes needs a signed-in session. Handlers take the learner from c.user().
void add_exam_routes(Routes& r) {
  r.add("/test_paper/recordSubmit", Access::session, record_submit);
  r.add("/test_paper/recordTestPaperLog", Access::session, record_log);
  r.add("/test_paper/renewRecordDetail", Access::session, renew_detail);
  r.add("/test_paper/recordDetail", Access::session, record_detail);
  r.add("/test_paper/aiAnalyze", Access::session, ai_analyze);
  r.add("/test_paper/recordList", Access::session, record_list);
  r.add("/challenge/transcript", Access::session, transcript);
  r.add("/challenge/paperRecords", Access::session, ranking);
}

}  // namespace kelvox::backend
