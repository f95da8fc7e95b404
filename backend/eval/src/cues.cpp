// Measurements behind the judgements of initials and finals. Each is a
// difference of band energies (dB) or a frequency within one syllable, so the
// recording level and the microphone's overall colour cancel out; what is
// left is what the articulation shapes.
#include <algorithm>
#include <cmath>

#include "analysis.hpp"

namespace kelvox::eval::detail {
namespace {

double centroid(const Spectrum& p, double low_hz, double high_hz) {
  const double bin_hz = double(kSampleRate) / double((p.size() - 1) * 2);
  double num = 0, den = 1e-12;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const double f = double(i) * bin_hz;
    if (f < low_hz || f >= high_hz) continue;
    num += f * p[i];
    den += p[i];
  }
  return num / den;
}

// Spectral subtraction: what the background adds is taken off, keeping a
// little of every bin so that band ratios stay finite.
Spectrum without_noise(Spectrum p, const Spectrum& noise) {
  if (noise.size() != p.size()) return p;
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = std::max(p[i] - noise[i], 0.02 * p[i]);
  return p;
}

}  // namespace

Spectrum background_spectrum(std::span<const std::int16_t> pcm, const Activity& activity) {
  Spectrum sum;
  int used = 0;
  // Frames at least 30 ms from speech: no breath or release noise.
  const int n = int(activity.active.size());
  for (int f = 0; f < n && used < 60; f += 2) {
    bool quiet = true;
    for (int k = std::max(0, f - 3); k <= std::min(n - 1, f + 3) && quiet; ++k)
      quiet = !activity.active[std::size_t(k)];
    if (!quiet) continue;
    const Spectrum s = frame_spectrum(pcm, f);
    if (sum.empty()) sum.assign(s.size(), 0.0);
    for (std::size_t i = 0; i < s.size(); ++i) sum[i] += s[i];
    ++used;
  }
  for (double& v : sum) v /= std::max(used, 1);
  return sum;
}

double recording_band_top(std::span<const std::int16_t> pcm, const Activity& activity) {
  Spectrum sum;
  int used = 0;
  for (int f = 0; f < int(activity.active.size()) && used < 200; f += 3) {
    if (!activity.active[std::size_t(f)]) continue;
    const Spectrum s = frame_spectrum(pcm, f);
    if (sum.empty()) sum.assign(s.size(), 0.0);
    for (std::size_t i = 0; i < s.size(); ++i) sum[i] += s[i];
    ++used;
  }
  if (sum.empty()) return 8000;
  // A copy that went through 8 kHz sampling keeps nothing above 4 kHz.
  return band_db(sum, 4300, 7800) - band_db(sum, 100, 3800) < -45 ? 4000 : 8000;
}

SyllableCues measure_cues(std::span<const std::int16_t> pcm, const Syllable& s, const Activity& activity,
                          double band_top_hz, const Spectrum& noise) {
  SyllableCues c;
  const int nb = s.nucleus_begin, ne = s.nucleus_end;
  c.duration_ms = (ne - nb) * kFrameMs;
  c.frication_ms = (nb - s.onset) * kFrameMs;
  c.peak_db = s.peak_db;
  c.snr_db = s.peak_db - activity.floor_db;
  const double top = band_top_hz - 200;
  if (nb - s.onset >= 2) {
    // The frication itself, without its first and last frame (closure
    // release, voicing onset).
    const int fb = nb - s.onset >= 4 ? s.onset + 1 : s.onset;
    const Spectrum fr = without_noise(mean_spectrum(pcm, fb, nb), noise);
    c.frication_high = band_top_hz > 5000 ? band_db(fr, 4500, top) - band_db(fr, 1800, 4000)
                                          : band_db(fr, 3000, top) - band_db(fr, 1000, 2800);
    c.frication_low = band_db(fr, 300, 2000) - band_db(fr, 2000, top);
  }
  const int n = ne - nb;
  if (n >= 10) {
    const int mid = nb + n / 2;
    const Spectrum vowel = without_noise(mean_spectrum(pcm, mid - 1, mid + 2), noise);
    const Spectrum onset = without_noise(mean_spectrum(pcm, nb, nb + 3), noise);
    c.onset_murmur =
        (band_db(vowel, 800, 3000) - band_db(vowel, 0, 500)) - (band_db(onset, 800, 3000) - band_db(onset, 0, 500));
    const Spectrum early = without_noise(mean_spectrum(pcm, std::max(s.onset, nb - 2), nb + 3), noise);
    c.onset_noise =
        (band_db(early, 3000, top) - band_db(early, 0, 3000)) - (band_db(vowel, 3000, top) - band_db(vowel, 0, 3000));
    const Spectrum coda = without_noise(mean_spectrum(pcm, ne - 4, ne - 1), noise);
    c.coda_place = band_db(coda, 1000, 2500) - band_db(coda, 0, 500);
    // A vowel without formants above 800 Hz (a hum, a pure tone) shows
    // neither murmur: nothing to compare.
    if (band_db(vowel, 800, 3000) - band_db(vowel, 0, 500) < -30) {
      c.onset_murmur = c.coda_place = std::numeric_limits<double>::quiet_NaN();
    }
    const Spectrum into = mean_spectrum(pcm, ne - 9, ne - 5);
    c.coda_f2 = centroid(into, 800, 2600) - centroid(vowel, 800, 2600);
  }
  return c;
}

}  // namespace kelvox::eval::detail
