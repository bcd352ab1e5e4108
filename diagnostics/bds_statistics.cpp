#include "diagnostics/bds_statistics.h"

#include <algorithm>
#include <cmath>

#include "diagnostics/independence_pvalues.h"
#include "module/host/debug_assert.h"

namespace kestrel {
namespace {

constexpr std::size_t kLagsPerWord = 16;
constexpr std::size_t kWordValues = std::size_t{1} << kLagsPerWord;

void BuildBitCounts(std::span<std::uint8_t> table) {
  table[0] = 0;
  for (std::size_t d = 1; d < kWordValues; d *= 2) {
    for (std::size_t v = 0; v < d; ++v) table[d + v] = static_cast<std::uint8_t>(table[v] + 1);
  }
}

// The closeness words of the block whose first lag is `first_lag`, for
// i = 0 .. n - 1 - first_lag; adds each close pair to the forward count of
// i and the backward count of j. The words are built one lag of the block
// at a time over every i, a contiguous loop without a branch that the
// compiler turns into vector compares; the counts then come from the
// finished words, again without a scattering loop. Built for the baseline
// instruction set and for 256-bit vectors, chosen when the program loads;
// the comparisons and counts are exact, so both builds agree.
__attribute__((target_clones("avx2", "default"))) void BuildBlockWords(std::span<const double> x,
                                                                       std::size_t first_lag, double epsilon,
                                                                       BdsWork& work) {
  const std::size_t word_count = x.size() - first_lag;
  std::uint16_t* __restrict words = work.words.data();
  const double* __restrict values = x.data();
  std::fill_n(words, word_count, std::uint16_t{0});
  // Bit 15 - s of word i is the pair (i, i + first_lag + s).
  for (std::size_t s = 0; s < kLagsPerWord && s < word_count; ++s) {
    const auto bit = static_cast<std::uint16_t>(1u << (kLagsPerWord - 1 - s));
    const double* __restrict partner = values + first_lag + s;
    for (std::size_t i = 0; i + s < word_count; ++i) {
      words[i] = static_cast<std::uint16_t>(words[i] |
                                            (std::fabs(values[i] - partner[i]) <= epsilon ? bit : 0));
    }
  }
  std::int32_t* __restrict forward = work.forward_counts.data();
  const std::uint8_t* __restrict bit_counts = work.bit_counts.data();
  for (std::size_t i = 0; i < word_count; ++i) forward[i] += bit_counts[words[i]];
  std::int32_t* __restrict backward = work.backward_counts.data() + first_lag;
  for (std::size_t s = 0; s < kLagsPerWord && s < word_count; ++s) {
    const unsigned shift = static_cast<unsigned>(kLagsPerWord - 1 - s);
    std::int32_t* __restrict target = backward + s;
    for (std::size_t i = 0; i + s < word_count; ++i) target[i] += (words[i] >> shift) & 1;
  }
}

// Raises the block's words dimension by dimension: after the pass for m,
// bit s of word r is set exactly when the m-histories ending at r and at
// r + first_lag + s are close. Going downwards keeps word r - 1 at its
// value of the previous dimension while word r is formed.
void CountBlockHistories(std::size_t last_word, int max_dimension, BdsWork& work) {
  std::uint16_t* words = work.words.data();
  const std::uint8_t* bit_counts = work.bit_counts.data();
  for (int m = 2; m <= max_dimension && static_cast<std::size_t>(m - 1) <= last_word; ++m) {
    std::int64_t pairs = 0;
    for (std::size_t r = last_word; r >= static_cast<std::size_t>(m - 1); --r) {
      words[r] = static_cast<std::uint16_t>(words[r] & words[r - 1]);
      pairs += bit_counts[words[r]];
    }
    work.history_pairs[static_cast<std::size_t>(m)] += pairs;
  }
}

double Power(double base, int exponent) {
  double result = 1.0;
  for (int i = 0; i < exponent; ++i) result *= base;
  return result;
}

// V(m) of the asymptotic variance 4 V(m) of sqrt(N) (I(m) - I1(m)^m).
double BdsVarianceTerm(double k, double i, int m) {
  double sum = 0.0;
  for (int j = 1; j <= m - 1; ++j) sum += Power(k, m - j) * Power(i, 2 * j);
  const double m1 = m - 1.0;
  const double md = m;
  return Power(k, m) + 2.0 * sum + m1 * m1 * Power(i, 2 * m) - md * md * k * Power(i, 2 * m - 2);
}

}  // namespace

void BdsWork::Reserve(std::size_t count, int max_dimension) {
  if (bit_counts.size() != kWordValues) {
    bit_counts.assign(kWordValues, 0);
    BuildBitCounts(bit_counts);
  }
  words.resize(count);
  forward_counts.resize(count);
  backward_counts.resize(count);
  const auto dimensions = static_cast<std::size_t>(std::max(max_dimension, 2)) + 1;
  history_pairs.resize(dimensions);
  value_pairs.resize(dimensions);
}

void CountBdsPairs(std::span<const double> series, const BdsOptions& options, BdsWork& work) {
  const std::size_t n = series.size();
  const int max_dim = options.max_dimension;
  KESTREL_ASSERT(n >= 2 && max_dim >= 2);
  KESTREL_ASSERT(work.bit_counts.size() == kWordValues && work.words.size() >= n);
  KESTREL_ASSERT(work.history_pairs.size() > static_cast<std::size_t>(max_dim));
  std::fill_n(work.forward_counts.begin(), n, 0);
  std::fill_n(work.backward_counts.begin(), n, 1);
  std::fill(work.history_pairs.begin(), work.history_pairs.end(), 0);
  std::fill(work.value_pairs.begin(), work.value_pairs.end(), 0);

  for (std::size_t first_lag = 1; first_lag < n; first_lag += kLagsPerWord) {
    BuildBlockWords(series, first_lag, options.epsilon, work);
    CountBlockHistories(n - 1 - first_lag, max_dim, work);
  }

  // P(m) sums the forward counts of the values m - 1 .. n - 2.
  const auto top = static_cast<std::size_t>(max_dim);
  std::int64_t pairs = 0;
  for (std::size_t i = top - 1; i + 1 < n; ++i) pairs += work.forward_counts[i];
  work.value_pairs[top] = pairs;
  for (std::size_t m = top - 1; m >= 1; --m) {
    pairs += m - 1 < n ? work.forward_counts[m - 1] : 0;
    work.value_pairs[m] = pairs;
  }
}

void BdsTest(std::span<const double> series, const BdsOptions& options, BdsWork& work,
             std::span<double> statistics, std::span<double> pvalues) {
  const int max_dim = options.max_dimension;
  KESTREL_ASSERT(statistics.size() >= static_cast<std::size_t>(max_dim - 1));
  KESTREL_ASSERT(pvalues.size() >= static_cast<std::size_t>(max_dim - 1));
  for (int m = 2; m <= max_dim; ++m) {
    statistics[static_cast<std::size_t>(m - 2)] = kDistributionMissingValue;
    pvalues[static_cast<std::size_t>(m - 2)] = kDistributionMissingValue;
  }
  const std::size_t count = series.size();
  work.correlation_integral = kDistributionMissingValue;
  work.triple_fraction = kDistributionMissingValue;
  if (count < 3) return;
  CountBdsPairs(series, options, work);

  const double n = static_cast<double>(count);
  double sum_squares = 0.0;  // exact: each term is at most n^2
  for (std::size_t i = 0; i < count; ++i) {
    const double c = static_cast<double>(work.forward_counts[i]) + work.backward_counts[i];
    sum_squares += c * c;
  }
  const double all_pairs = static_cast<double>(work.value_pairs[1]);
  const double i1 = all_pairs / (n * (n - 1.0) / 2.0);
  const double k = (sum_squares - 6.0 * all_pairs - n) / (n * (n - 1.0) * (n - 2.0));
  work.correlation_integral = i1;
  work.triple_fraction = k;

  for (int m = 2; m <= max_dim; ++m) {
    const double histories = n - m + 1.0;
    if (histories < 2.0) continue;
    const double pairs = histories * (histories - 1.0) / 2.0;
    const auto index = static_cast<std::size_t>(m);
    const double integral = static_cast<double>(work.history_pairs[index]) / pairs;
    const double single = static_cast<double>(work.value_pairs[index]) / pairs;
    const double variance = BdsVarianceTerm(k, i1, m);
    if (!(variance > 0.0)) continue;
    const double w = std::sqrt(histories) * (integral - Power(single, m)) / (2.0 * std::sqrt(variance));
    statistics[index - 2] = w;
    pvalues[index - 2] = TwoSidedNormalPValue(w);
  }
}

}  // namespace kestrel
