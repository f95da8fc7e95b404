// Judging a learner's recording against material, shared by practice,
// special practice, daily training and the mock exam.
#pragma once

#include <string>
#include <vector>

#include "api/api.hpp"

namespace kelvox::backend {

// A word: a JSON list of characters {text, pinyin}. Single-syllable material
// is a list of one-character words.
using Words = std::vector<Json>;

struct Judged {
  Judgement raw;
  Json words;  // per word: list of judged characters {text, pinyin, confidence_level, particulars}
  int correct = 0, inexact = 0, wrong = 0, missed = 0, total = 0;
};

// Characters of a word list as the learner reads them: the dictionary pinyin
// of every Han character of `text`, words split at spaces.
Words words_from_text(App& app, const std::string& text, bool split_each_char);
// Words from a tone-annotated reference text (字(pin1) units, words split at spaces).
Words words_from_ref(const std::string& ref_text);
std::string build_ref(const Words& words);  // annotate_syllables or annotate_words as fits

// The learner's pitch range as the backend keeps it (invalid when unknown).
VoiceProfile stored_voice(App& app, std::int64_t user);

// Where a recording address stands for the learner: their own upload to
// object storage (or one stored before owners were recorded), an attempt the
// evaluation service keeps as theirs, another learner's upload, an address of
// ours whose owner cannot be told (an evaluation attempt no longer kept), or
// nothing we hold.
enum class RecordingSource { own_upload, own_attempt, foreign, unverified, unknown };
RecordingSource recording_source(App& app, std::int64_t user, const std::string& audio_url);

// Runs the judge on a recording address issued by this backend; another
// learner's upload is refused like an unknown address. "freedom"
// mode ignores words. Throws ApiError with a learner-facing text on trouble.
Judged judge_recording(App& app, std::int64_t user, const std::string& audio_url, const Words& words,
                       const std::string& mode = "chapter", const std::string& ref_override = "");

// (correct + 0.5 × inexact) ÷ total × 100, rounded, 0..100.
int practice_score(int correct, int inexact, int total);

// Records wrong and inexact material in the learner's error book, moves the
// review schedule of entries already there (an entry leaves after correct
// readings on two different days), and tallies every judged character by its
// target tone. category 1 characters, 2 words, 3 reading.
void record_errors(App& app, std::int64_t user, int category, const Json& judged_words, const std::string& title,
                   const std::string& audio_url);

// Standard pronunciation address (synthesised on first play) of a reference
// text: it says the text's own syllables as spoken (spoken_pinyin); "" when none.
std::string standard_audio_for_ref(App& app, std::string_view ref_text);
// The same for material words, through their reference text (build_ref).
std::string standard_audio_for(App& app, const Words& words);

Json flatten(const Json& words);

}  // namespace kelvox::backend
