// Accuracy benchmark over the espeak-ng test set (see gen-testset):
//   kelvox-eval-accuracy MANIFEST.tsv [--dump FILE]
//   kelvox-eval-accuracy --pairs PAIRS.tsv
// Prints, per kind and condition, tone accuracy, segmentation accuracy and the
// tone confusion matrix; for wrong-tone answers the share marked wrong. With
// --pairs: per contrast pair, the confusions detected, the false alarms on
// correct readings and the "cannot tell" rate, held-out and tuning voices
// apart; and the neutral tone's accuracy.
#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kelvox/eval/evaluator.hpp"

namespace {

struct Item {
  std::string id, kind, speaker, noise, wav, ref;
  std::vector<int> truth;
  std::string calibration;
};

// Splits with std::getline, so an empty string gives no fields and a trailing separator adds no
// empty last field, while two adjacent separators give an empty field between them.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  return out;
}

// Counts for one "run / condition" key; units counts only syllables whose true tone is known and
// that have an entry in the outcome's chars.
struct Tally {
  int units = 0, matched = 0, tone_right = 0, files = 0, files_exact = 0, extra = 0;
  int full_units = 0, full_right = 0;             // tones 1-4 (the neutral tone has no target)
  int marked_wrong = 0;                           // level 3
  std::array<int, 4> levels{};                    // missed, 1, 2, 3
  int as_written = 0, false_wrong = 0;            // produced tone equals the reference tone; of those, level 3
  std::array<std::array<int, 6>, 5> confusion{};  // truth 0..4 × detected 0..4, missed
  // With wrong_kind set, only the share marked wrong is printed; tone accuracy and segmentation
  // are left out for those answers.
  void print(const std::string& title, bool wrong_kind) const {
    std::printf("\n== %s: %d files, %d syllables\n", title.c_str(), files, units);
    if (wrong_kind) {
      std::printf("wrong-tone answers marked wrong (level 3): %d/%d = %.1f %%\n", marked_wrong, units,
                  units ? 100.0 * marked_wrong / units : 0.0);
      return;
    }
    std::printf("tone accuracy (tones 1-4): %d/%d = %.1f %%\n", full_right, full_units,
                full_units ? 100.0 * full_right / full_units : 0.0);
    // The neutral line appears only when some units have truth 0, so its divisor is positive: with
    // units 10, full_units 8, tone_right 9 and full_right 7, neutral is 2/2.
    if (full_units != units) {
      const int neutral = units - full_units;
      std::printf("neutral tone: %d/%d = %.1f %% (no target); all tones %.1f %%\n", tone_right - full_right, neutral,
                  100.0 * (tone_right - full_right) / neutral, 100.0 * tone_right / units);
    }
    std::printf("levels: %d correct, %d inexact, %d wrong, %d missed; read as written but marked wrong: %d/%d\n",
                levels[1], levels[2], levels[3], levels[0], false_wrong, as_written);
    std::printf("segmentation: %d/%d syllables found (%.1f %%), %d extra, %d/%d files with the exact count\n", matched,
                units, units ? 100.0 * matched / units : 0.0, extra, files_exact, files);
    // Column 5 is "miss". Rows with no entries are skipped, and each row's percentage is its
    // diagonal cell over the whole row, misses included.
    std::printf("confusion (rows truth, columns detected)\n        T0    T1    T2    T3    T4  miss\n");
    for (int t = 0; t < 5; ++t) {
      int row = 0;
      for (int v : confusion[std::size_t(t)]) row += v;
      if (row == 0) continue;
      std::printf("  T%d", t);
      for (int v : confusion[std::size_t(t)]) std::printf(" %5d", v);
      std::printf("   (%.1f %%)\n", 100.0 * confusion[std::size_t(t)][std::size_t(t)] / row);
    }
  }
};

// ---- contrast pairs --------------------------------------------------------

struct PairTally {
  // confused counts syllables spoken differently from the reference and detected counts those the
  // evaluator caught; right, false_alarms and right_unclear are the same counts for syllables read
  // as written.
  int confused = 0, detected = 0, confused_unclear = 0;
  int right = 0, false_alarms = 0, right_unclear = 0;
  int neutral_units = 0, neutral_right = 0;
};

// Returns the initial when `initial` is true, else the final.
std::string part_of(const kelvox::eval::PinyinParts& p, bool initial) { return initial ? p.initial : p.final; }

// Uses only rows of type "pair" with at least 12 tab-separated columns: 3 condition, 4 WAV, 5
// reference, 8 pair tag, 9 whether the reading is right, 10 the spoken syllables, 11 the held-out
// or tuning split.
int pairs_report(const char* path) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "cannot open " << path << "\n";
    return 1;
  }
  // std::map keeps keys sorted, so a pair's overall row sorts before its per-condition rows.
  std::map<std::string, PairTally> tallies;  // "split / pair" and "split / pair / condition"
  std::string line;
  int files = 0;
  double audio_s = 0;
  while (std::getline(in, line)) {
    auto f = split(line, '\t');
    if (f.size() < 12 || f[1] != "pair") continue;
    const std::string &cond = f[3], &wav_path = f[4], &ref = f[5], &tag = f[8], &said = f[9], &heldout = f[11];
    const auto spoken = split(f[10], ',');
    const auto wav = kelvox::eval::load_wav(wav_path);
    // load_wav returns 16 kHz samples, so the sample count over kSampleRate gives seconds.
    audio_s += double(wav.samples.size()) / kelvox::eval::kSampleRate;
    ++files;
    // Every pair file is evaluated in chapter mode without a calibration profile.
    const kelvox::eval::Request request{"chapter", ref};
    const auto outcome = kelvox::eval::evaluate(wav.samples, request);
    const auto units = kelvox::eval::parse_ref_text(ref);
    // Stops at the shortest of the reference syllables, spoken syllables and evaluated characters,
    // so extra entries in any of them are not counted.
    for (std::size_t i = 0; i < units.size() && i < spoken.size() && i < outcome.chars.size(); ++i) {
      const auto& c = outcome.chars[i];
      // A spoken syllable ends in its tone digit, with 5 meaning neutral: "ma5" gives letters "ma"
      // and tone 0, and "zhi1" gives "zhi" and 1.
      const std::string said_letters = spoken[i].substr(0, spoken[i].size() - 1);
      const int said_tone = spoken[i].back() == '5' ? 0 : spoken[i].back() - '0';
      // Each syllable is counted twice: under its split and pair, and under its split, pair and
      // condition.
      std::vector<PairTally*> ts = {&tallies[heldout + " / " + tag], &tallies[heldout + " / " + tag + " / " + cond]};
      if (tag == "neutral") {
        // The syllable whose tone is neutral in one member of the pair.
        if (i == 0) continue;
        // A changed tone counts as right for the neutral score when it is marked wrong (level 3).
        // An unchanged one counts as right when it is neither marked wrong nor inexact.
        const bool differs = said_tone != units[i].tone;
        const bool marked = c.level == 3;
        const bool unclear = c.level == 2;
        for (auto* t : ts) {
          ++t->neutral_units;
          t->neutral_right += differs ? marked : !marked && !unclear;
          if (differs) {
            ++t->confused;
            t->detected += marked;
            t->confused_unclear += unclear;
          } else {
            ++t->right;
            t->false_alarms += marked;
            t->right_unclear += unclear;
          }
        }
        continue;
      }
      // Splits the reference and the spoken letters into initial and final; `initial` is true when
      // the initials differ.
      const auto expected = kelvox::eval::split_pinyin(units[i].pinyin);
      const auto heard = kelvox::eval::split_pinyin(said_letters);
      const bool initial = expected.initial != heard.initial;
      const bool differs = initial || expected.final != heard.final;
      // The contrast syllable of a correct reading: the one its partner changes.
      const bool contrast_syllable = differs || (said == "right" && (tag.find('-') != std::string::npos) &&
                                                 (part_of(expected, true) == tag.substr(0, tag.find('-')) ||
                                                  part_of(expected, true) == tag.substr(tag.find('-') + 1) ||
                                                  part_of(expected, false) == tag.substr(0, tag.find('-')) ||
                                                  part_of(expected, false) == tag.substr(tag.find('-') + 1)));
      // Syllables that are neither changed nor the contrast syllable of a correct reading are not
      // counted.
      if (!contrast_syllable) continue;
      // A changed syllable is judged on the initial if that is what changed, else on the final. A
      // correct one is judged on the initial when the evaluator's expected consonant occurs in the
      // tag: "zh" in "zh-z" selects the initial.
      const bool by_initial = differs ? initial : !c.consonant.empty() && tag.find(c.consonant) != std::string::npos;
      const std::string& heard_part = by_initial ? c.heard_consonant : c.heard_vowel;
      const bool unclear = by_initial ? c.consonant_unclear : c.vowel_unclear;
      for (auto* t : ts) {
        if (differs) {
          ++t->confused;
          // A confusion counts as detected only when the evaluator heard exactly the part that was
          // spoken. On a correct reading, any heard alternative counts as a false alarm.
          t->detected += heard_part == part_of(heard, by_initial);
          t->confused_unclear += unclear;
        } else {
          ++t->right;
          t->false_alarms += !heard_part.empty();
          t->right_unclear += unclear;
        }
      }
    }
  }
  // Returns 0 for an empty denominator.
  auto pct = [](int a, int b) { return b ? 100.0 * a / b : 0.0; };
  std::printf("contrast pairs: %d files, %.0f s of audio\n", files, audio_s);
  std::printf("%-36s %14s %14s %14s %12s\n", "voices / pair [/ condition]", "detected", "false alarms", "cannot tell",
              "neutral ok");
  for (const auto& [key, t] : tallies) {
    // nt starts empty, so pairs without neutral syllables leave that column blank.
    char det[32], fa[32], ct[32], nt[32] = "";
    std::snprintf(det, sizeof det, "%d/%d %5.1f%%", t.detected, t.confused, pct(t.detected, t.confused));
    std::snprintf(fa, sizeof fa, "%d/%d %5.1f%%", t.false_alarms, t.right, pct(t.false_alarms, t.right));
    // The "cannot tell" share is taken over all counted syllables, changed and correct together.
    std::snprintf(ct, sizeof ct, "%5.1f%%", pct(t.confused_unclear + t.right_unclear, t.confused + t.right));
    if (t.neutral_units) std::snprintf(nt, sizeof nt, "%5.1f%%", pct(t.neutral_right, t.neutral_units));
    std::printf("%-36s %14s %14s %14s %12s\n", key.c_str(), det, fa, ct, nt);
  }
  return 0;
}

}  // namespace

// --pairs is honoured only with exactly three arguments; otherwise argv[1] is the manifest.
int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--pairs") return pairs_report(argv[2]);
  if (argc < 2) {
    std::cerr << "usage: kelvox-eval-accuracy MANIFEST.tsv [--dump FILE] | --pairs PAIRS.tsv\n";
    return 2;
  }
  std::ofstream dump;
  // The dump is opened only when argv[2] is "--dump" and a file name follows; other trailing
  // arguments are ignored.
  if (argc >= 4 && std::string(argv[2]) == "--dump") dump.open(argv[3]);
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "cannot open " << argv[1] << "\n";
    return 1;
  }
  std::vector<Item> items;
  std::map<std::string, std::string> calib_of_tag;
  std::string line;
  while (std::getline(in, line)) {
    auto f = split(line, '\t');
    // Short rows are padded to 8 empty fields, so every index below is in range. An empty truth
    // column then gives no truth tones, and std::stoi throws on a non-numeric one.
    f.resize(8);
    Item it{f[0], f[1], f[2], f[3], f[4], f[5], {}, f[7]};
    for (const auto& t : split(f[6], ',')) it.truth.push_back(t == "?" ? -1 : std::stoi(t));
    items.push_back(it);
  }
  std::map<std::string, kelvox::eval::SpeakerProfile> profiles;
  std::map<std::string, Tally> tallies;
  for (const Item& it : items) {
    // Calibration rows only supply recordings for profiles and are not scored themselves.
    if (it.kind == "calib") continue;
    const auto wav = kelvox::eval::load_wav(it.wav);
    kelvox::eval::Request request{"chapter", it.ref};
    std::vector<std::pair<std::string, const kelvox::eval::SpeakerProfile*>> runs;
    // Single-syllable items run twice: with a profile of their calibration recording (computed
    // once per path and cached) and without any.
    if (it.kind == "single") {
      if (!profiles.count(it.calibration))
        profiles[it.calibration] = kelvox::eval::profile_speaker(kelvox::eval::load_wav(it.calibration).samples);
      runs.push_back({"single (calibrated)", &profiles[it.calibration]});
      runs.push_back({"single (no calibration)", nullptr});
    } else {
      runs.push_back({it.kind, nullptr});
    }
    for (const auto& [name, profile] : runs) {
      const auto outcome = kelvox::eval::evaluate(wav.samples, request, profile);
      // Every run is tallied under its noise condition and again under "all".
      for (const std::string& key : {name + " / " + it.noise, name + " / all"}) {
        Tally& t = tallies[key];
        ++t.files;
        t.extra += outcome.extra_syllables;
        // A file has the exact count only when the detected syllables equal the truth length and
        // none is extra.
        if (outcome.syllables_found == int(it.truth.size()) && outcome.extra_syllables == 0) ++t.files_exact;
        for (std::size_t i = 0; i < outcome.chars.size() && i < it.truth.size(); ++i) {
          const auto& c = outcome.chars[i];
          const int truth = it.truth[i];
          // Syllables with an unknown truth ("?" in the manifest) are left out of every count.
          if (truth < 0) continue;
          ++t.units;
          if (truth > 0) ++t.full_units;
          if (c.level == 3) ++t.marked_wrong;
          // A missed syllable has no level and lands in slot 0.
          ++t.levels[std::size_t(c.level.value_or(0))];
          // as_written counts syllables whose true tone is the reference tone; false_wrong counts
          // those that were still marked wrong.
          if (truth == c.expected_tone) {
            ++t.as_written;
            if (c.level == 3) ++t.false_wrong;
          }
          if (c.detected_tone) {
            ++t.matched;
            if (*c.detected_tone == truth) {
              ++t.tone_right;
              if (truth > 0) ++t.full_right;
            }
            // Indexed by true tone 0..4 and detected tone 0..4; a missed syllable goes to column
            // 5.
            ++t.confusion[std::size_t(truth)][std::size_t(*c.detected_tone)];
          } else {
            ++t.confusion[std::size_t(truth)][5];
          }
        }
      }
      // Runs whose name contains "no calibration" are not dumped. Each row holds id, kind,
      // speaker, noise, truth, the detected tone (or -1), duration in ms and the contour values.
      if (dump && name.find("no calibration") == std::string::npos) {
        for (std::size_t i = 0; i < outcome.chars.size() && i < it.truth.size(); ++i) {
          const auto& c = outcome.chars[i];
          dump << it.id << '\t' << it.kind << '\t' << it.speaker << '\t' << it.noise << '\t' << it.truth[i] << '\t'
               << (c.detected_tone ? *c.detected_tone : -1) << '\t' << (c.end_ms - c.start_ms);
          for (float v : c.contour) dump << '\t' << v;
          dump << '\n';
        }
      }
    }
  }
  // Keys beginning with "wrong" print only the share marked wrong.
  for (const auto& [key, t] : tallies) t.print(key, key.rfind("wrong", 0) == 0);
  return 0;
}
