// Judging initials and finals from the syllable cues. Each contrast learners
// confuse (retroflex vs dental sibilants, f/h, -n/-ng) has one cue
// that separates its two members. A syllable is compared with a boundary:
// where the same answer has other syllables of both members, the midpoint of
// this speaker's own two groups; otherwise a default. Three outcomes: as
// expected, heard as the other member, or cannot tell (too close to the
// boundary, no cue in the signal, too weak) - which never marks wrong.
#include <algorithm>
#include <array>
#include <cmath>

#include "analysis.hpp"

namespace kelvox::eval {

PinyinParts split_pinyin(std::string_view letters) {
  static constexpr std::array<std::string_view, 23> kInitials = {"zh", "ch", "sh", "b", "p", "m", "f", "d",
                                                                 "t",  "n",  "l",  "g", "k", "h", "j", "q",
                                                                 "x",  "r",  "z",  "c", "s", "y", "w"};
  for (std::string_view i : kInitials)
    if (letters.starts_with(i) && letters.size() > i.size())
      return {std::string(i), std::string(letters.substr(i.size()))};
  return {"", std::string(letters)};
}

namespace detail {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kSureMargin = 0.35;  // in cue scales: nearer the boundary is "cannot tell"
// f/h and the nasal codas are measured by the accuracy tool but not judged:
// on the exam's 100 single syllables read correctly they marked f as h and
// -ng as -n (fei, fen, mang, liang), far past their boundaries. A wrong mark
// on a correct reading costs more trust than a confusion left unmarked.
constexpr bool kJudgeFhAndCodas = false;
// A confusion marks the learner wrong only this far past the boundary: a false
// alarm on a correct reading costs more trust than a confusion left unmarked.
constexpr double kConfusionMargin = 1.0;

// One contrast: the member the cue is high for, the low one, and per
// bandwidth (full, telephone band) the cue, its default boundary and scale.
struct Contrast {
  std::string_view high, low;
  double SyllableCues::*cue_full;
  double boundary_full, scale_full;
  double SyllableCues::*cue_band;
  double boundary_band, scale_band;
  double min_snr_db = 12.0;  // weaker syllables: cannot tell
};

// Which contrasts a part takes part in.
std::vector<const Contrast*> contrasts_of(std::string_view part, bool initial) {
  // Dental sibilants put their frication above 4.5 kHz, retroflex ones a
  // resonance between 2 and 4 kHz; in the telephone band only the latter is
  // left, so the dental's share below 2 kHz rises against it.
  static const std::array<Contrast, 3> sibilants = {{
      {"z", "zh", &SyllableCues::frication_high, 3.5, 3.0, &SyllableCues::frication_low, 4.5, 2.5},
      {"c", "ch", &SyllableCues::frication_high, 3.5, 3.0, &SyllableCues::frication_low, 4.5, 2.5},
      {"s", "sh", &SyllableCues::frication_high, 3.5, 3.0, &SyllableCues::frication_low, 4.5, 2.5},
  }};
  // f is flat and diffuse up to the top of the band; h (velar) is shaped by
  // the following vowel's low resonances and falls off above them.
  static const Contrast fh{"f",   "h", &SyllableCues::frication_high, -1.0, 1.5, &SyllableCues::frication_high,
                           -12.0, 4.0};
  // n/l (the vowel's mid band rising over a nasal murmur, onset_murmur) is
  // measured but not judged: on held-out voices it marked a quarter of
  // correct l syllables as n.
  // The alveolar murmur keeps energy at 1-2.5 kHz; the velar one has next
  // to none there, which background noise fills in: needs a quiet recording.
  static const std::array<Contrast, 5> codas = {{
      {"an", "ang", &SyllableCues::coda_place, -31.0, 5.0, &SyllableCues::coda_place, -31.0, 5.0, 30.0},
      {"en", "eng", &SyllableCues::coda_place, -31.0, 5.0, &SyllableCues::coda_place, -31.0, 5.0, 30.0},
      {"in", "ing", &SyllableCues::coda_place, -31.0, 5.0, &SyllableCues::coda_place, -31.0, 5.0, 30.0},
      {"ian", "iang", &SyllableCues::coda_place, -31.0, 5.0, &SyllableCues::coda_place, -31.0, 5.0, 30.0},
      {"uan", "uang", &SyllableCues::coda_place, -31.0, 5.0, &SyllableCues::coda_place, -31.0, 5.0, 30.0},
  }};
  std::vector<const Contrast*> out;
  if (initial) {
    for (const auto& c : sibilants)
      if (part == c.high || part == c.low) out.push_back(&c);
    if (kJudgeFhAndCodas && (part == "f" || part == "h")) out.push_back(&fh);
  } else if (kJudgeFhAndCodas) {
    for (const auto& c : codas)
      if (part == c.high || part == c.low) out.push_back(&c);
  }
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

std::vector<PartJudgement> judge_parts(const std::vector<PartQuery>& queries, bool initial, double band_top_hz) {
  std::vector<PartJudgement> out(queries.size());
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const PartQuery& q = queries[i];
    PartJudgement& j = out[i];
    if (!q.cues) continue;
    const auto contrasts = contrasts_of(q.expected, initial);
    if (contrasts.empty()) continue;
    double worst = 1e9;  // the least sure of the part's contrasts
    bool unclear = false;
    const bool full = band_top_hz > 5000;
    for (const Contrast* c : contrasts) {
      const auto cue = full ? c->cue_full : c->cue_band;
      const double scale = full ? c->scale_full : c->scale_band;
      const double x = q.cues->*cue;
      if (std::isnan(x) || q.cues->snr_db < c->min_snr_db) {
        unclear = true;
        continue;
      }
      // This speaker's own members of the contrast elsewhere in the answer.
      std::vector<double> highs, lows;
      for (std::size_t k = 0; k < queries.size(); ++k) {
        if (k == i || !queries[k].cues) continue;
        const double v = queries[k].cues->*cue;
        if (std::isnan(v)) continue;
        if (queries[k].expected == c->high) highs.push_back(v);
        if (queries[k].expected == c->low) lows.push_back(v);
      }
      double boundary = full ? c->boundary_full : c->boundary_band;
      if (!highs.empty() && !lows.empty()) {
        const double h = median(highs), l = median(lows);
        if (h - l > scale * kSureMargin) boundary = (h + l) / 2;
      }
      double z = (x - boundary) / scale;
      if (q.expected != c->high) z = -z;
      j.z = std::min(j.z, z);
      if (z <= -kConfusionMargin && z < worst) {
        worst = z;
        j.heard = std::string(q.expected == c->high ? c->low : c->high);
      } else if (z < kSureMargin) {
        unclear = true;
      }
      worst = std::min(worst, z);
    }
    if (worst > 1e8) {
      j.unclear = true;  // no usable cue at all
      continue;
    }
    j.unclear = j.heard.empty() && unclear;
    j.value = int(std::lround(100.0 / (1.0 + std::exp(-3.0 * worst))));
  }
  return out;
}

}  // namespace detail
}  // namespace kelvox::eval
