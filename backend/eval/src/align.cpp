// In-order alignment (edit distance) of detected syllables to reference
// syllables. Without a recogniser the syllables' content is unknown, so the
// costs use what is known: tones (mildly) and pauses at word boundaries.
#include <limits>

#include "analysis.hpp"

namespace kelvox::eval::detail {
namespace {

constexpr double kMissCost = 1.0;
constexpr double kExtraCost = 1.0;
constexpr double kToneMismatchCost = 0.25;
constexpr double kBoundaryMismatchCost = 0.2;
constexpr double kWordGapMs = 150;
constexpr double kInWordGapMs = 350;

enum class Step : std::uint8_t { Match, Miss, Extra };

}  // namespace

std::vector<std::optional<int>> align(const AlignInput& in) {
  const std::size_t n = in.expected_tone.size();
  const std::size_t m = in.detected_tone.size();
  auto is_optional = [&](std::size_t i) { return i < in.optional.size() && in.optional[i]; };
  auto match_cost = [&](std::size_t i, std::size_t j) {
    double c = 0;
    const int e = in.expected_tone[i];
    if (e >= 0 && e != in.detected_tone[j]) c += kToneMismatchCost;
    if (i > 0 && j > 0 && j < in.gap_before_ms.size()) {
      const bool word_start = in.word[i] != in.word[i - 1];
      const double gap = in.gap_before_ms[j];
      if (word_start && gap < kWordGapMs) c += kBoundaryMismatchCost;
      if (!word_start && gap > kInWordGapMs) c += kBoundaryMismatchCost;
    }
    return c;
  };
  // Two rows of costs and one byte per cell for the path: a passage against
  // a long recording stays small.
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> prev(m + 1, inf), cur(m + 1, inf);
  std::vector<Step> step((n + 1) * (m + 1), Step::Match);
  auto at = [&](std::size_t i, std::size_t j) -> Step& { return step[i * (m + 1) + j]; };
  for (std::size_t i = 0; i <= n; ++i) {
    for (std::size_t j = 0; j <= m; ++j) {
      double best = i == 0 && j == 0 ? 0.0 : inf;
      if (i > 0 && j > 0 && prev[j - 1] + match_cost(i - 1, j - 1) < best) {
        best = prev[j - 1] + match_cost(i - 1, j - 1);
        at(i, j) = Step::Match;
      }
      if (i > 0 && prev[j] + (is_optional(i - 1) ? 0.0 : kMissCost) < best) {
        best = prev[j] + (is_optional(i - 1) ? 0.0 : kMissCost);
        at(i, j) = Step::Miss;
      }
      if (j > 0 && cur[j - 1] + kExtraCost < best) {
        best = cur[j - 1] + kExtraCost;
        at(i, j) = Step::Extra;
      }
      cur[j] = best;
    }
    std::swap(prev, cur);
  }
  std::vector<std::optional<int>> out(n);
  std::size_t i = n, j = m;
  while (i > 0 || j > 0) {
    switch (at(i, j)) {
      case Step::Match:
        out[i - 1] = int(j - 1);
        --i;
        --j;
        break;
      case Step::Miss: --i; break;
      case Step::Extra: --j; break;
    }
  }
  return out;
}

}  // namespace kelvox::eval::detail
