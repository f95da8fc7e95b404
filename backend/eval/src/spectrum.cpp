// Short-time power spectra for the cues of initials and finals: a 512-point
// FFT (32 ms at 16 kHz) under a Hann window, centred on a 10 ms frame.
#include <cmath>
#include <complex>
#include <numbers>

#include "analysis.hpp"

namespace kelvox::eval::detail {
namespace {

constexpr int kFftSize = 512;

// Does an in-place radix-2 FFT, which needs a power-of-two size; it is only called with kFftSize.
// The first loop reorders the samples into bit-reversed order, stepping j as a reversed counter.
// Each later pass merges butterflies of doubling length, turning the twiddle factor w by one step
// per k.
void fft(std::vector<std::complex<float>>& a) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const float angle = -2.0f * std::numbers::pi_v<float> / float(len);
    const std::complex<float> step(std::cos(angle), std::sin(angle));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<float> w(1, 0);
      for (std::size_t k = 0; k < len / 2; ++k) {
        const auto u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= step;
      }
    }
  }
}

}  // namespace

Spectrum frame_spectrum(std::span<const std::int16_t> pcm, int frame) {
  // Builds the Hann window once, on the first call. The N-1 denominator makes both end
  // coefficients zero.
  static const std::vector<float> window = [] {
    std::vector<float> w(kFftSize);
    for (int i = 0; i < kFftSize; ++i)
      w[std::size_t(i)] = 0.5f - 0.5f * std::cos(2 * std::numbers::pi_v<float> * float(i) / float(kFftSize - 1));
    return w;
  }();
  std::vector<std::complex<float>> buf(kFftSize);
  // The window spans kFftSize/2 samples either side of the frame centre. Samples before the start
  // or past the end of pcm read as zero, so edge frames are zero-padded.
  const std::ptrdiff_t centre = std::ptrdiff_t(frame) * kHopSamples + kHopSamples / 2;
  for (int i = 0; i < kFftSize; ++i) {
    const std::ptrdiff_t k = centre - kFftSize / 2 + i;
    const float s = k >= 0 && k < std::ptrdiff_t(pcm.size()) ? float(pcm[std::size_t(k)]) / 32768.0f : 0.0f;
    buf[std::size_t(i)] = s * window[std::size_t(i)];
  }
  fft(buf);
  // Keeps bins 0 through N/2 only, since a real input's spectrum is mirrored. Each bin holds the
  // power |X|².
  Spectrum out(kFftSize / 2 + 1);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::norm(buf[i]);
  return out;
}

// Sums bins from ceil(low/bin_hz) up to, but not including, high_hz. At 16 kHz a bin is 31.25 Hz,
// so 2000 to 4000 Hz covers bins 64 through 127. The 1e-12 start keeps the log finite for silence
// or an empty band, where the result is -120 dB.
double band_db(const Spectrum& power, double low_hz, double high_hz) {
  const double bin_hz = double(kSampleRate) / kFftSize;
  double sum = 1e-12;
  for (auto i = std::size_t(std::ceil(low_hz / bin_hz)); i < power.size() && double(i) * bin_hz < high_hz; ++i)
    sum += power[i];
  return 10 * std::log10(sum);
}

Spectrum mean_spectrum(std::span<const std::int16_t> pcm, int begin, int end) {
  Spectrum sum;
  for (int f = begin; f < end; ++f) {
    const Spectrum s = frame_spectrum(pcm, f);
    if (sum.empty()) sum.assign(s.size(), 0.0);
    for (std::size_t i = 0; i < s.size(); ++i) sum[i] += s[i];
  }
  // Divides by max(1, count), which avoids division by zero. When begin >= end, sum stays empty
  // and an empty spectrum is returned.
  for (double& v : sum) v /= std::max(1, end - begin);
  return sum;
}

}  // namespace kelvox::eval::detail
