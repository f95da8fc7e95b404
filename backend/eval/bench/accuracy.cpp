// Accuracy benchmark over the espeak-ng test set (see gen-testset):
//   kelvox-eval-accuracy MANIFEST.tsv [--dump FILE]
// Prints, per kind and condition, tone accuracy, segmentation accuracy and the
// tone confusion matrix; for wrong-tone answers the share marked wrong.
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

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  return out;
}

struct Tally {
  int units = 0, matched = 0, tone_right = 0, files = 0, files_exact = 0, extra = 0;
  int full_units = 0, full_right = 0;             // tones 1-4 (the neutral tone has no target)
  int marked_wrong = 0;                           // level 3
  std::array<int, 4> levels{};                    // missed, 1, 2, 3
  int as_written = 0, false_wrong = 0;            // produced tone equals the reference tone; of those, level 3
  std::array<std::array<int, 6>, 5> confusion{};  // truth 0..4 × detected 0..4, missed
  void print(const std::string& title, bool wrong_kind) const {
    std::printf("\n== %s: %d files, %d syllables\n", title.c_str(), files, units);
    if (wrong_kind) {
      std::printf("wrong-tone answers marked wrong (level 3): %d/%d = %.1f %%\n", marked_wrong, units,
                  units ? 100.0 * marked_wrong / units : 0.0);
      return;
    }
    std::printf("tone accuracy (tones 1-4): %d/%d = %.1f %%\n", full_right, full_units,
                full_units ? 100.0 * full_right / full_units : 0.0);
    if (full_units != units) {
      const int neutral = units - full_units;
      std::printf("neutral tone: %d/%d = %.1f %% (no target); all tones %.1f %%\n", tone_right - full_right, neutral,
                  100.0 * (tone_right - full_right) / neutral, 100.0 * tone_right / units);
    }
    std::printf("levels: %d correct, %d inexact, %d wrong, %d missed; read as written but marked wrong: %d/%d\n",
                levels[1], levels[2], levels[3], levels[0], false_wrong, as_written);
    std::printf("segmentation: %d/%d syllables found (%.1f %%), %d extra, %d/%d files with the exact count\n", matched,
                units, units ? 100.0 * matched / units : 0.0, extra, files_exact, files);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: kelvox-eval-accuracy MANIFEST.tsv [--dump FILE]\n";
    return 2;
  }
  std::ofstream dump;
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
    f.resize(8);
    Item it{f[0], f[1], f[2], f[3], f[4], f[5], {}, f[7]};
    for (const auto& t : split(f[6], ',')) it.truth.push_back(t == "?" ? -1 : std::stoi(t));
    items.push_back(it);
  }
  std::map<std::string, kelvox::eval::SpeakerProfile> profiles;
  std::map<std::string, Tally> tallies;
  for (const Item& it : items) {
    if (it.kind == "calib") continue;
    const auto wav = kelvox::eval::load_wav(it.wav);
    kelvox::eval::Request request{"chapter", it.ref};
    std::vector<std::pair<std::string, const kelvox::eval::SpeakerProfile*>> runs;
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
      for (const std::string& key : {name + " / " + it.noise, name + " / all"}) {
        Tally& t = tallies[key];
        ++t.files;
        t.extra += outcome.extra_syllables;
        if (outcome.syllables_found == int(it.truth.size()) && outcome.extra_syllables == 0) ++t.files_exact;
        for (std::size_t i = 0; i < outcome.chars.size() && i < it.truth.size(); ++i) {
          const auto& c = outcome.chars[i];
          const int truth = it.truth[i];
          if (truth < 0) continue;
          ++t.units;
          if (truth > 0) ++t.full_units;
          if (c.level == 3) ++t.marked_wrong;
          ++t.levels[std::size_t(c.level.value_or(0))];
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
            ++t.confusion[std::size_t(truth)][std::size_t(*c.detected_tone)];
          } else {
            ++t.confusion[std::size_t(truth)][5];
          }
        }
      }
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
  for (const auto& [key, t] : tallies) t.print(key, key.rfind("wrong", 0) == 0);
  return 0;
}
