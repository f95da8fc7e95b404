/*
 * Turns a learner's recording of study material into judged characters and stored results.
 * judge_recording resolves and checks the recording, builds a tone-annotated reference from the
 * material's words (as words_from_text or words_from_ref give them), takes the evaluation
 * service's kept result or else runs the judge, updates the stored voice, and then hands the
 * evaluator's characters back onto the material in order. record_errors then files those judged
 * words as readings and tone tallies in one transaction. recording_source classifies a recording
 * with the same checks judge_recording makes, and standard_audio_for names synthesised audio for
 * the same reference build_ref gives.
 */
#include "judge/judging.hpp"

#include "judge/review.hpp"

#include <array>
#include <cmath>

#include "judge/pinyin_ref.hpp"
#include "judge/spoken_pinyin.hpp"
#include "kelvox/eval/evaluator.hpp"
#include "objects/storage_upload.hpp"
#include "store/storage_ledger.hpp"

namespace kelvox::backend {
namespace {

namespace text {
// Messages shown to the learner. judge_recording maps each judging failure onto one of them.
constexpr const char* kNoAudio = "录音地址无效或录音不存在，请重新录制";
constexpr const char* kNothingToJudge = "没有可评测的内容";
constexpr const char* kBadRef = "参考文本格式错误";
constexpr const char* kSilence = "没有检测到声音，请靠近麦克风重新朗读";
constexpr const char* kClipping = "录音音量过大，声音失真，请调低音量后重试";
constexpr const char* kTooShort = "录音太短，请完整朗读后重试";
constexpr const char* kCannotAssess = "录音无法评测，请重新录制";
constexpr const char* kJudgeUnavailable = "评测服务暂不可用";
}  // namespace text

std::string text_of(const Json& ch) { return ch.value("text", ""); }

// Tones outside 0–4 give an empty name.
std::string tone_name(int tone) {
  switch (tone) {
    case 0: return "轻声";
    case 1: return "第一声";
    case 2: return "第二声";
    case 3: return "第三声";
    case 4: return "第四声";
    default: return "";
  }
}

// What was judged of a character: its initial and final with the
// evaluator's scores (null where it has no contrast to judge), what was heard
// instead, whether the signal could not tell, the tone, and every reason the
// character is marked ("应读 zh，读成 z", "应读第一声，读成第二声").
Json particulars(const std::string& pinyin, const JudgedChar& r) {
  // The initial and final come from the material's pinyin, not from what the evaluator heard.
  const Syllable s = split_tone(pinyin);
  const eval::PinyinParts parts = eval::split_pinyin(s.letters);
  std::string tone;
  const int expected = r.expected_tone;
  // The tone text is "未读出" when no tone was detected, the detected tone's name when it matches or
  // none was expected, and otherwise "应读X，读成Y".
  if (!r.detected_tone) tone = "未读出";
  else if (expected < 0 || *r.detected_tone == expected) tone = tone_name(*r.detected_tone);
  else tone = "应读" + tone_name(expected) + "，读成" + tone_name(*r.detected_tone);
  // Absent scores become JSON null, not 0, so "not judged" stays apart from a zero score.
  auto value = [](const std::optional<int>& v) { return v ? Json(*v) : Json(nullptr); };
  Json p = {{"consonant", parts.initial},
            {"consonant_value", value(r.consonant_value)},
            {"vowel", parts.final},
            {"vowel_value", value(r.vowel_value)},
            {"tone", tone}};
  // These keys appear only when set, so a missing key means nothing else was heard or the signal
  // was clear.
  if (!r.heard_consonant.empty()) p["heard_consonant"] = r.heard_consonant;
  if (!r.heard_vowel.empty()) p["heard_vowel"] = r.heard_vowel;
  if (r.consonant_unclear) p["consonant_unclear"] = true;
  if (r.vowel_unclear) p["vowel_unclear"] = true;
  p["reasons"] = r.reasons;
  return p;
}

// For example, 3.14159 becomes 3.14. The rounding is done in double.
double round2(float v) { return std::round(double(v) * 100.0) / 100.0; }

// Extra fields for showing why a syllable was judged so: its span in the
// recording, the pitch read and the target tone's shape.
void add_pitch_view(Json& jc, const JudgedChar& r) {
  // A character with no pitch data at all gets none of these fields, including target_tone, which
  // record_errors relies on for tone tallies.
  if (r.target_pitch.empty() && r.pitch.empty()) return;
  Json pitch = Json::array(), target = Json::array();
  for (float v : r.pitch) pitch.push_back(round2(v));
  for (float v : r.target_pitch) target.push_back(round2(v));
  // The span and the detected tone are added only when a tone was detected. A negative target tone
  // is written as null.
  if (r.detected_tone) {
    jc["start_ms"] = r.start_ms;
    jc["end_ms"] = r.end_ms;
    jc["detected_tone"] = *r.detected_tone;
  }
  jc["target_tone"] = r.target_tone >= 0 ? Json(r.target_tone) : Json(nullptr);
  jc["pitch"] = pitch;
  jc["target_pitch"] = target;
}

}  // namespace

// Space, tab, newline and the ASCII comma end a word and are dropped, and empty words are never
// emitted. "你好,世界" gives two words of two characters each. A Han character missing from dict, or
// any other character, gets pinyin "".
Words words_from_text(App& app, const std::string& input, bool split_each_char) {
  Words words;
  Json current = Json::array();
  auto flush = [&] {
    if (!current.empty()) words.push_back(current);
    current = Json::array();
  };
  for (const auto& ch : utf8_chars(input)) {
    if (ch == " " || ch == "\t" || ch == "\n" || ch == ",") {
      flush();
      continue;
    }
    std::string py;
    if (is_han(ch)) {
      auto row = app.db.query_one("SELECT pinyin FROM dict WHERE ch = ?", {ch});
      py = row.is_object() ? row["pinyin"].get<std::string>() : "";
    }
    current.push_back({{"text", ch}, {"pinyin", py}});
    if (split_each_char) flush();
  }
  flush();
  return words;
}

// A space ends a word, and a parenthesised group sets the pinyin of the last character of the
// current word. "你(ni3)好(hao3)" gives one word, 你 ni3 and 好 hao3. A group starting "er:" becomes
// "er". A group with no character before it in its word is dropped, and an unclosed "(" takes the
// rest of the text.
Words words_from_ref(const std::string& ref) {
  Words words;
  Json current = Json::array();
  std::string pending_char;
  std::size_t i = 0;
  const auto chars = utf8_chars(ref);
  for (std::size_t k = 0; k < chars.size(); ++k) {
    const std::string& c = chars[k];
    if (c == " ") {
      if (!current.empty()) words.push_back(current);
      current = Json::array();
      continue;
    }
    if (c == "(") {
      std::string inner;
      while (++k < chars.size() && chars[k] != ")") inner += chars[k];
      if (!current.empty()) {
        Json& last = current.back();
        last["pinyin"] = inner.rfind("er:", 0) == 0 ? "er" : inner;
      }
      continue;
    }
    current.push_back({{"text", c}, {"pinyin", ""}});
  }
  (void)i;
  if (!current.empty()) words.push_back(current);
  return words;
}

// If any word has more than one character, the words are annotated as words. Otherwise all the
// characters are annotated as one flat list of syllables.
std::string build_ref(const Words& words) {
  bool multi = false;
  for (const auto& w : words) multi = multi || w.size() > 1;
  Json list = Json::array();
  if (multi) {
    for (const auto& w : words) list.push_back(w);
    return annotate_words(list);
  }
  for (const auto& w : words)
    for (const auto& ch : w) list.push_back(ch);
  return annotate_syllables(list);
}

// An inexact answer counts half. With 6 correct and 2 inexact of 10, the score is round(7·100/10)
// = 70. A total of zero or less gives 0, and the clamp keeps the score within 0–100.
int practice_score(int correct, int inexact, int total) {
  if (total <= 0) return 0;
  const double v = std::round((correct + 0.5 * inexact) * 100.0 / total);
  return static_cast<int>(std::clamp(v, 0.0, 100.0));
}

// Flattens one level: arrays are spliced in, and other elements are kept as they are.
Json flatten(const Json& words) {
  Json out = Json::array();
  for (const auto& w : words) {
    if (w.is_array())
      for (const auto& c : w) out.push_back(c);
    else out.push_back(w);
  }
  return out;
}

// An unknown user or a non-numeric voice_f0 gives the all-zero profile, which is invalid. Other
// non-numeric columns read as 0.
VoiceProfile stored_voice(App& app, std::int64_t user) {
  VoiceProfile voice;
  auto u = app.db.query_one(
      "SELECT voice_f0, voice_spread, voice_low, voice_high, voice_syllables FROM users WHERE id = ?", {user});
  if (!u.is_object() || !u["voice_f0"].is_number()) return voice;
  auto number = [&](const char* key) { return u[key].is_number() ? u[key].get<double>() : 0.0; };
  voice = {number("voice_f0"), number("voice_spread"), number("voice_low"), number("voice_high"),
           int(number("voice_syllables"))};
  return voice;
}

// Makes judge_recording's checks but classifies instead of throwing. An object-storage address is
// foreign only when another positive owner is recorded, and own_upload otherwise, even without a
// stored record. Other addresses are own_attempt when the service keeps the attempt under the
// learner's token, and unverified otherwise.
RecordingSource recording_source(App& app, std::int64_t user, const std::string& audio_url) {
  if (!app.judge || audio_url.empty()) return RecordingSource::unknown;
  const auto file = app.judge->resolve(audio_url);
  std::error_code ec;
  // The error_code overload keeps the check from throwing; a failure counts as not a file.
  if (!file || !std::filesystem::is_regular_file(*file, ec)) return RecordingSource::unknown;
  if (const auto key = storage_key_of(app.config.public_origin, audio_url)) {
    const auto stored = stored_object(app.db, *key);
    return stored && stored->owner > 0 && stored->owner != user ? RecordingSource::foreign
                                                                : RecordingSource::own_upload;
  }
  return app.judge->kept_attempt_of(audio_url, user) ? RecordingSource::own_attempt : RecordingSource::unverified;
}

void store_voice(App& app, std::int64_t user, const VoiceProfile& v) {
  app.db.exec(
      "UPDATE users SET voice_f0 = ?, voice_spread = ?, voice_low = ?, voice_high = ?, voice_syllables = ? WHERE id = "
      "?",
      {v.median_f0_hz, v.spread_semitones, v.low_f0_hz, v.high_f0_hz, v.syllables, user});
}

Judged judge_recording(App& app, std::int64_t user, const std::string& audio_url, const Words& words,
                       const std::string& mode, const std::string& ref_override) {
  if (!app.judge) throw ApiError(0, text::kJudgeUnavailable);
  const auto file = app.judge->resolve(audio_url);
  std::error_code ec;
  if (!file || !std::filesystem::is_regular_file(*file, ec)) throw ApiError(0, text::kNoAudio);
  if (const auto key = storage_key_of(app.config.public_origin, audio_url)) {
    const auto stored = stored_object(app.db, *key);
    // A storage object owned by another user is reported with the same message as a missing file.
    if (stored && stored->owner > 0 && stored->owner != user) throw ApiError(0, text::kNoAudio);
  }
  std::string ref;
  // In "freedom" mode ref stays empty. Otherwise a non-empty ref_override is used verbatim.
  if (mode != "freedom") {
    ref = ref_override.empty() ? build_ref(words) : ref_override;
    if (ref.empty()) throw ApiError(0, text::kNothingToJudge);
  }
  // The stored voice both calibrates this judgement and is the base of the update below. recall
  // compares it, so a changed voice forces judging anew.
  const VoiceProfile calibration = stored_voice(app, user);

  Judged out;
  try {
    // The evaluation service has usually evaluated this very recording for
    // the learner as it arrived; the judge evaluates it only when it has not.
    auto recalled = app.judge->recall(audio_url, user, mode, ref, &calibration);
    out.raw = recalled ? std::move(*recalled) : app.judge->judge(*file, mode, ref, &calibration);
  } catch (const std::exception& e) {
    const std::string what = e.what();
    // This relies on the prefix EvaluatorJudge::judge puts on reference errors. Any other failure
    // reads as unusable audio.
    throw ApiError(0, what.rfind("评测参数错误", 0) == 0 ? text::kBadRef : text::kNoAudio);
  }
  if (!out.raw.assessable) {
    const auto& p = out.raw.problem;
    throw ApiError(0, p == "silence"     ? text::kSilence
                      : p == "clipping"  ? text::kClipping
                      : p == "too_short" ? text::kTooShort
                                         : text::kCannotAssess);
  }
  // The voice is stored only when this recording measured one, blended with the stored one.
  if (out.raw.voice.valid()) store_voice(app, user, updated_voice(calibration, out.raw.voice));

  // Hand the judged characters back to the material by their place in the
  // reference text: the characters that are its units take the evaluator's
  // characters in order. Characters that are not read (punctuation) count as
  // correct; the rhotacised 儿 of an erhua word is part of the syllable before
  // it and takes its level, without a judgement of its own.
  std::size_t next = 0;
  out.words = Json::array();
  for (const auto& w : words) {
    // Maps a character's index in the word to its reference unit. Characters that are no unit stay
    // null and take no evaluator character.
    std::vector<const RefPiece*> unit_at(w.size(), nullptr);
    const auto pieces = word_pieces(w);
    for (const auto& p : pieces)
      if (p.kind == RefPiece::Kind::unit && p.index < unit_at.size()) unit_at[p.index] = &p;
    Json jw = Json::array();
    std::optional<int> syllable_level;
    for (std::size_t i = 0; i < w.size(); ++i) {
      const Json& ch = w[i];
      Json jc = {{"text", text_of(ch)}, {"pinyin", ch.value("pinyin", "")}};
      // Non-Han characters get level 1 and do not count toward total.
      if (!is_han(text_of(ch))) {
        jc["confidence_level"] = 1;
        jw.push_back(jc);
        continue;
      }
      const RefPiece* unit = unit_at[i];
      // next advances for every unit outside "freedom" mode, erhua units included, whose evaluator
      // character is then left unused. In "freedom" mode r stays null, so every Han character
      // counts as missed.
      const JudgedChar* r = unit && mode != "freedom" && next < out.raw.chars.size() ? &out.raw.chars[next++] : nullptr;
      if (unit && unit->erhua) {
        // The erhua character takes the previous syllable's level in the same word. Without one it
        // gets no confidence_level, and it never counts toward total.
        if (syllable_level) jc["confidence_level"] = *syllable_level;
        jw.push_back(jc);
        continue;
      }
      // Each remaining Han character counts once, so correct + inexact + wrong + missed equals
      // total.
      ++out.total;
      syllable_level = r ? r->level : std::nullopt;
      if (r && r->level) {
        jc["confidence_level"] = *r->level;
        (*r->level == 1 ? out.correct : *r->level == 2 ? out.inexact : out.wrong)++;
      } else {
        ++out.missed;
      }
      if (r) {
        // The evaluator's numbered pinyin is used only when the material has no "pinyin" key; an
        // empty material pinyin is used as it is.
        jc["particulars"] = particulars(ch.value("pinyin", r->pinyin), *r);
        add_pitch_view(jc, *r);
      }
      jw.push_back(jc);
    }
    out.words.push_back(jw);
  }
  return out;
}

// Category 3 files one reading for the whole answer, category 1 one per character, and any other
// one per word. Non-Han characters join the text but not the counts, and an entry without Han
// characters is not filed.
void record_errors(App& app, std::int64_t user, int category, const Json& judged_words, const std::string& title,
                   const std::string& audio_url) {
  const auto now = now_seconds();
  const std::string today = local_date(now);
  auto entry = [&](const Json& chars) {
    std::string text;
    int correct = 0, inexact = 0, total = 0, bad = 0;
    for (const auto& c : chars) {
      text += text_of(c);
      if (!is_han(text_of(c))) continue;
      ++total;
      const int level = c.value("confidence_level", 0);
      correct += level == 1;
      inexact += level == 2;
      // Only inexact and wrong characters make a reading not read_well. A missed character (level
      // 0) lowers the score but not read_well.
      bad += level == 2 || level == 3;
      // Tallies by the tone the character should be read in (after sandhi).
      const auto target = c.find("target_tone");
      if (level >= 1 && level <= 3 && target != c.end() && target->is_number_integer())
        tally_tone(app.db, user, today, target->get<int>(), level == 1);
    }
    if (text.empty() || total == 0) return;
    file_reading(app.db, Reading{.user = user,
                                 .category = category,
                                 .text = text,
                                 .word_json = chars.dump(),
                                 .title = title,
                                 .audio = audio_url,
                                 .score = practice_score(correct, inexact, total),
                                 .read_well = bad == 0,
                                 .today = today,
                                 .now = now});
  };
  // One transaction for the whole answer: one commit instead of one per
  // character, and an answer's entries are written all or none.
  app.db.transaction([&] {
    if (category == 3) {
      entry(flatten(judged_words));
      return;
    }
    for (const auto& w : judged_words) {
      if (category == 1) {
        for (const auto& c : w) entry(Json::array({c}));
      } else {
        entry(w);
      }
    }
  });
}

// Returns "" when there is no synthesiser, nothing to say, or no key. key_for only registers the
// syllables, and the audio is made when file_for first asks for it.
std::string standard_audio_for_ref(App& app, std::string_view ref_text) {
  if (!app.synth) return "";
  const std::string spoken = spoken_pinyin(ref_text);
  if (spoken.empty()) return "";
  const std::string key = app.synth->key_for(spoken);
  return key.empty() ? "" : app.media_url("speech/" + key + ".wav");
}

// Uses the same build_ref as judging, so the standard audio speaks the reference the learner was
// judged against.
std::string standard_audio_for(App& app, const Words& words) { return standard_audio_for_ref(app, build_ref(words)); }

}  // namespace kelvox::backend
