// The evaluation: checks that the recording can be assessed, finds the
// syllables, classifies their tones against the speaker's pitch range,
// aligns them to the reference and scores the answer.
#include <algorithm>
#include <cmath>

#include "analysis.hpp"

namespace kelvox::eval {
namespace {

constexpr double kMinRecordingMs = 300;  // shorter than one syllable
constexpr std::size_t kMaxReferenceUnits = 5000;
constexpr int kMaxRecordingSeconds = 30 * 60;
constexpr double kMinSpeechMs = 150;
constexpr double kPauseMs = 400;             // the kit's pause interval
constexpr double kClippedShare = 0.003;      // of the speech samples
constexpr int kMinSyllablesForOwnLevel = 4;  // fewer: pitch height needs a calibration
constexpr double kInexactMargin = 0.15;
constexpr double kMinHalfRange = 1.0;      // semitones
constexpr double kTypicalHalfRange = 2.0;  // semitones   // semitones   // semitones
constexpr double kWordGapMs = 150;         // syllables closer than this run on within a word
constexpr double kSandhiRise = 0.45;       // of the half-range

struct Judged {
  std::optional<int> syllable;
  std::optional<int> detected_tone;
  std::optional<int> level;
  int start_ms = 0, end_ms = 0;
  std::vector<float> contour;
};

// Share of speech samples sitting on a flat top at the recording's peak.
double clipped_share(std::span<const std::int16_t> pcm, std::size_t speech_samples) {
  int peak = 0;
  for (std::int16_t s : pcm) peak = std::max(peak, std::abs(int(s)));
  if (peak < 16000 || speech_samples == 0) return 0;
  const int near_peak = peak * 98 / 100;
  std::size_t clipped = 0;
  std::size_t run = 0;
  for (std::size_t i = 1; i < pcm.size(); ++i) {
    const bool flat = std::abs(int(pcm[i])) >= near_peak && pcm[i] == pcm[i - 1];
    run = flat ? run + 1 : 0;
    if (run == 2) clipped += 3;
    else if (run > 2) ++clipped;
  }
  return double(clipped) / double(speech_samples);
}

// Tones a reader may correctly produce for unit i: the written tone plus the
// regular sandhi (third before third, 一 and 不).
bool tone_acceptable(const std::vector<RefUnit>& units, std::size_t i, int detected) {
  const RefUnit& u = units[i];
  if (u.tone < 0 || detected == u.tone) return true;
  std::size_t k = i + 1;
  while (k < units.size() && units[k].erhua) ++k;
  const int next = k < units.size() && units[k].word == u.word ? units[k].tone : -1;
  if (u.tone == 3 && next == 3 && detected == 2) return true;
  if (u.ch == "一" && u.tone == 1 && next > 0 && (detected == 2 || detected == 4)) return true;
  if (u.ch == "不" && u.tone == 4 && next == 4 && detected == 2) return true;
  return false;
}

const char* const kToneNames[] = {"轻声", "第一声", "第二声", "第三声", "第四声"};
std::string tone_name(int tone) { return tone >= 0 && tone <= 4 ? kToneNames[tone] : ""; }

// How much more a syllable looks neutral than full after the one before it:
// a neutral syllable is short, both against its neighbour (which cancels the
// speaking rate) and outright. Loudness is left out: a full tone after a
// stressed syllable is often as weak. Positive for neutral, negative for
// full, in units of a clear difference.
constexpr double kNeutralSure = 0.3;
double neutral_evidence(const detail::SyllableCues& before, const detail::SyllableCues& self) {
  if (before.duration_ms <= 0 || self.duration_ms <= 0) return 0;
  const double ratio = self.duration_ms / before.duration_ms;
  return ((0.75 - ratio) / 0.15 + (135.0 - self.duration_ms) / 35.0) / 2.0;
}

}  // namespace

Outcome evaluate(std::span<const std::int16_t> pcm, const Request& request, const SpeakerProfile* calibration) {
  if (request.mode != "chapter" && request.mode != "freedom") throw EvalError("unknown mode \"" + request.mode + "\"");
  std::vector<RefUnit> units;
  if (request.mode == "chapter") {
    units = parse_ref_text(request.refText);
    if (units.empty()) throw EvalError("chapter mode needs a reference text");
    if (units.size() > kMaxReferenceUnits)
      throw EvalError("reference text too long: " + std::to_string(units.size()) + " characters, at most " +
                      std::to_string(kMaxReferenceUnits));
  }
  if (pcm.size() > std::size_t(kMaxRecordingSeconds) * kSampleRate)
    throw EvalError("recording too long: at most " + std::to_string(kMaxRecordingSeconds / 60) + " minutes");
  Outcome out;
  out.duration_ms = double(pcm.size()) * 1000.0 / kSampleRate;
  for (const RefUnit& u : units) {
    CharResult c;
    c.ch = u.ch;
    c.pinyin = u.pinyin;
    c.expected_tone = u.tone;
    out.chars.push_back(std::move(c));
  }
  for (std::size_t i = 0; i < units.size(); ++i) {
    out.chars[i].target_tone = tone_after_sandhi(units, i);
    out.chars[i].target_pitch = target_pitch(units, i);
  }
  if (out.duration_ms < kMinRecordingMs) {
    out.problem = "too_short";
    return out;
  }
  const auto track = detail::track_frames(pcm);
  const auto activity = detail::detect_activity(track);
  std::size_t active_frames = 0;
  for (auto a : activity.active) active_frames += a;
  if (clipped_share(pcm, std::max<std::size_t>(active_frames * detail::kHopSamples, 1)) > kClippedShare) {
    out.problem = "clipping";
    return out;
  }
  if (!activity.any()) {
    out.problem = "silence";
    return out;
  }
  out.speaking_ms = double(active_frames) * detail::kFrameMs;
  if (out.speaking_ms < kMinSpeechMs) {
    out.problem = "too_short";
    return out;
  }
  const auto syllables = detail::segment_syllables(track, activity);
  if (syllables.empty()) {
    out.problem = "silence";  // sound, but nothing voiced: no speech to assess
    return out;
  }
  out.assessable = true;
  out.syllables_found = int(syllables.size());

  // Pauses: silent stretches of at least the pause interval between speech.
  const auto& act = activity.active;
  int first = -1, last = -1;
  for (int i = 0; i < int(act.size()); ++i)
    if (act[std::size_t(i)]) {
      if (first < 0) first = i;
      last = i;
    }
  for (int i = first; i <= last;) {
    if (act[std::size_t(i)]) {
      ++i;
      continue;
    }
    int j = i;
    while (j <= last && !act[std::size_t(j)]) ++j;
    if ((j - i) * detail::kFrameMs >= kPauseMs) ++out.pause_count;
    i = j;
  }
  out.speech_rate = double(syllables.size()) / (out.speaking_ms / 60000.0);

  // Pitch reference: a calibration from earlier speech, else this answer.
  const SpeakerProfile own = detail::profile_from_track(track, activity);
  out.speaker = own;
  if (own.median_f0_hz > 0) out.speaker.syllables = int(syllables.size());
  // A calibration measured on a syllable or two (one tone) shows no range.
  const bool calibrated =
      calibration && calibration->median_f0_hz > 0 && calibration->syllables >= kMinSyllablesForOwnLevel;
  const SpeakerProfile& prof = calibrated ? *calibration : own;
  // Tones are placed within the speaker's range: its centre and half-width
  // in semitones (synthetic and monotonous voices have narrow ranges).
  const bool have_range = prof.low_f0_hz > 0 && prof.high_f0_hz > prof.low_f0_hz;
  const double centre_hz = have_range              ? std::sqrt(prof.low_f0_hz * prof.high_f0_hz)
                           : prof.median_f0_hz > 0 ? prof.median_f0_hz
                                                   : 150.0;
  const double half_range = std::max(
      kMinHalfRange, have_range ? 6.0 * std::log2(prof.high_f0_hz / prof.low_f0_hz) : 1.7 * prof.f0_spread_semitones);
  const bool level_known = calibrated || int(syllables.size()) >= kMinSyllablesForOwnLevel;
  // Too little speech to measure a range: judge shapes against a typical one.
  const double shape_half_range = level_known ? half_range : std::max(half_range, kTypicalHalfRange);

  std::vector<detail::ToneEstimate> tones;
  std::vector<std::vector<float>> pitches;
  std::vector<double> gaps;
  for (std::size_t k = 0; k < syllables.size(); ++k) {
    const auto& s = syllables[k];
    const auto st = detail::nucleus_semitones(s.f0_hz, centre_hz);
    pitches.push_back(detail::pitch_points(st, shape_half_range, level_known, kPitchPoints));
    tones.push_back(
        detail::classify_tone(st, shape_half_range, level_known, (s.nucleus_end - s.nucleus_begin) * detail::kFrameMs));
    gaps.push_back(k == 0 ? 1e9 : (s.onset - syllables[k - 1].nucleus_end) * detail::kFrameMs);
  }

  // A third tone inside a word is the low half-third; one that rises there
  // is the sandhi second tone (as before another third tone).
  for (std::size_t k = 0; k + 1 < tones.size(); ++k) {
    auto& t = tones[k];
    if (t.tone != 3 || gaps[k + 1] >= kWordGapMs) continue;
    const float lowest = *std::min_element(t.contour.begin(), t.contour.end());
    const float end = (t.contour[detail::kContourPoints - 2] + t.contour[detail::kContourPoints - 1]) / 2;
    if ((end - lowest) / half_range >= kSandhiRise) {
      t.runner_up = 3;
      t.tone = 2;
    }
  }

  if (request.mode == "freedom") {
    // Hesitation: the share of pause time between the first and last speech.
    const double span_ms = (last - first + 1) * detail::kFrameMs;
    const double pause_share = std::max(0.0, 1.0 - out.speaking_ms / span_ms);
    double fluency = 100.0 - std::max(0.0, pause_share - 0.2) * 150.0;
    if (out.speech_rate < 120) fluency -= (120 - out.speech_rate) / 2;
    out.fluency = std::clamp(fluency, 0.0, 100.0);
    out.overall = out.fluency;
    return out;
  }

  detail::AlignInput ai;
  for (const RefUnit& u : units) {
    ai.expected_tone.push_back(u.tone);
    ai.word.push_back(u.word);
    ai.optional.push_back(u.erhua);
  }
  for (const auto& t : tones) ai.detected_tone.push_back(t.tone);
  ai.gap_before_ms = gaps;
  const auto pairing = detail::align(ai);

  // Cues of the initials and finals, judged per answer so that each syllable
  // is compared with the same speaker's other syllables of its contrast.
  const double band_top = detail::recording_band_top(pcm, activity);
  std::vector<detail::SyllableCues> cues;
  const detail::Spectrum background = detail::background_spectrum(pcm, activity);
  for (const auto& s : syllables) cues.push_back(detail::measure_cues(pcm, s, activity, band_top, background));
  std::vector<detail::PartQuery> initial_queries(units.size()), final_queries(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const PinyinParts parts = split_pinyin(units[i].pinyin);
    out.chars[i].consonant = parts.initial;
    out.chars[i].vowel = parts.final;
    if (units[i].erhua || !pairing[i]) continue;
    initial_queries[i] = {parts.initial, &cues[std::size_t(*pairing[i])]};
    final_queries[i] = {parts.final, &cues[std::size_t(*pairing[i])]};
  }
  const auto initials = detail::judge_parts(initial_queries, true, band_top);
  const auto finals = detail::judge_parts(final_queries, false, band_top);

  std::vector<std::uint8_t> used(syllables.size(), 0);
  int matched = 0, required = 0, judged = 0;
  double credit = 0;
  int in_word_pauses = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    CharResult& c = out.chars[i];
    const RefUnit& u = units[i];
    if (!u.erhua) ++required;
    if (!pairing[i]) {
      // A rhotacised ending read as part of its syllable shares that syllable.
      if (u.erhua && i > 0 && out.chars[i - 1].detected_tone) {
        const CharResult& host = out.chars[i - 1];
        c.detected_tone = host.detected_tone;
        c.level = host.level;
        c.start_ms = host.start_ms;
        c.end_ms = host.end_ms;
        c.contour = host.contour;
        c.pitch = host.pitch;
      }
      continue;
    }
    const auto k = std::size_t(*pairing[i]);
    used[k] = 1;
    const auto& s = syllables[k];
    const auto& t = tones[k];
    if (!u.erhua) ++matched;
    c.detected_tone = t.tone;
    c.start_ms = int(s.onset * detail::kFrameMs);
    c.end_ms = int(s.nucleus_end * detail::kFrameMs);
    c.contour.assign(t.contour.begin(), t.contour.end());
    c.pitch = pitches[k];
    if (i > 0 && u.word == units[i - 1].word && gaps[k] > kPauseMs && out.chars[i - 1].detected_tone) ++in_word_pauses;
    if (u.erhua) {
      c.level = 1;  // its tone is the syllable's it joins
      continue;
    }
    int level;
    if (u.tone < 0) {
      level = 1;  // a bare character: read, with no tone to check
    } else if (tone_acceptable(units, i, t.tone)) {
      level = t.margin < kInexactMargin ? 2 : 1;
    } else if (u.tone == 0) {
      level = 2;  // a full tone where the neutral is due: wrong only when its length shows it (below)
    } else if (t.margin < kInexactMargin && tone_acceptable(units, i, t.runner_up)) {
      level = 2;
    } else {
      level = 3;
    }
    // The neutral tone is its own class: short after its neighbour. Judged
    // only after another syllable of the same word.
    const bool after_own_word = i > 0 && units[i - 1].word == u.word && pairing[i - 1] && *pairing[i - 1] + 1 == int(k);
    if (u.tone >= 0 && after_own_word) {
      const double neutral = neutral_evidence(cues[k - 1], cues[k]);
      if (u.tone == 0 && neutral >= kNeutralSure) {
        c.detected_tone = 0;
        level = 1;
      } else if (u.tone == 0 && neutral <= -kNeutralSure) {
        if (t.tone == 0) c.detected_tone = t.runner_up == 0 ? 1 : t.runner_up;
        level = 3;
      } else if (u.tone > 0 && t.tone == 0 && neutral >= 2 * kNeutralSure && !tone_acceptable(units, i, 0)) {
        // A full tone is due: neutral only when the contour is neutral too
        // and the syllable clearly short (after a long third tone any
        // syllable looks short).
        level = 3;
      }
    }
    if (level == 3 && c.detected_tone)
      c.reasons.push_back("应读" + tone_name(tone_after_sandhi(units, i)) + "，读成" + tone_name(*c.detected_tone));
    const auto& ini = initials[i];
    const auto& fin = finals[i];
    c.consonant_value = ini.value;
    c.vowel_value = fin.value;
    c.consonant_unclear = ini.unclear;
    c.vowel_unclear = fin.unclear;
    if (!ini.heard.empty()) {
      c.heard_consonant = ini.heard;
      c.reasons.push_back("应读 " + c.consonant + "，读成 " + ini.heard);
      level = 3;
    }
    if (!fin.heard.empty()) {
      c.heard_vowel = fin.heard;
      c.reasons.push_back("应读 " + c.vowel + "，读成 " + fin.heard);
      level = 3;
    }
    c.level = level;
    ++judged;
    credit += level == 1 ? 1.0 : level == 2 ? 0.6 : 0.0;
  }
  for (auto u : used) out.extra_syllables += u ? 0 : 1;
  out.accuracy = judged ? 100.0 * credit / judged : 0.0;
  out.completeness = required ? 100.0 * matched / required : 0.0;
  double fluency = 100.0 - 10.0 * in_word_pauses - 5.0 * out.extra_syllables;
  if (out.speech_rate < 100) fluency -= (100 - out.speech_rate) / 2;
  out.fluency = std::clamp(fluency, 0.0, 100.0);
  out.overall = (0.6 * out.accuracy + 0.15 * out.fluency) * out.completeness / 100.0 + 0.25 * out.completeness;
  return out;
}

SpeakerProfile profile_speaker(std::span<const std::int16_t> pcm) {
  const auto track = detail::track_frames(pcm);
  const auto activity = detail::detect_activity(track);
  SpeakerProfile profile = detail::profile_from_track(track, activity);
  if (profile.median_f0_hz > 0) profile.syllables = int(detail::segment_syllables(track, activity).size());
  return profile;
}

}  // namespace kelvox::eval
