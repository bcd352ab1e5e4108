#pragma once
// The BDS test of independence (Brock, Dechert, Scheinkman and LeBaron
// 1996) for embedding dimensions m = 2 .. M.
//
// Two values are close when |x(i) - x(j)| <= epsilon; two m-histories
// (x(t-m+1) .. x(t)) are close when all m pairs are. With N(m) = n - m + 1
// histories and pairs(m) = N(m)(N(m) - 1)/2:
//   H(m)  close pairs of m-histories,        I(m)  = H(m)/pairs(m);
//   P(m)  close pairs of single values among the last N(m) values,
//                                            I1(m) = P(m)/pairs(m);
//   I = I1(1);  c(i) = 1 + the values close to x(i);
//   K = (sum c(i)^2 - 6 P(1) - n) / (n(n - 1)(n - 2));
//   V(m) = K^m + 2 sum_{j=1}^{m-1} K^(m-j) I^(2j) + (m - 1)^2 I^(2m) - m^2 K I^(2m-2);
//   W(m) = sqrt(N(m)) (I(m) - I1(m)^m) / (2 sqrt(V(m))),
// with a two-sided normal p-value.
//
// Counting is bit-parallel: the lags are taken 16 at a time, and for each
// value i one 16-bit word holds the closeness of x(i) to the 16 values of
// the block's lags (the first lag in the top bit). Closeness of all pairs
// is evaluated once; each higher dimension then costs one AND with the
// previous word and one look-up in a table of bit counts per 16 pairs.
//
// Degenerate cases give a missing statistic and p-value for the dimension
// concerned: fewer than two m-histories, n < 3 (K undefined), or V(m) <= 0
// (for instance a constant series, where I = K = 1).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrel {

// The largest embedding dimension the MODEL statement accepts.
inline constexpr int kBdsLargestDimension = 20;

struct BdsOptions {
  int max_dimension = 2;  // M, at least 2
  double epsilon = 0.0;   // the closeness distance
};

// Work of the test, sized once for the longest series and the largest M;
// after a run it also holds the counts the statistics came from.
struct BdsWork {
  std::vector<std::uint8_t> bit_counts;       // 2^16 entries: set bits of each 16-bit word
  std::vector<std::uint16_t> words;           // one word per value
  std::vector<std::int32_t> forward_counts;   // close values after i
  std::vector<std::int32_t> backward_counts;  // 1 + close values before i
  std::vector<std::int64_t> history_pairs;    // H(m) at index m (2 .. M)
  std::vector<std::int64_t> value_pairs;      // P(m) at index m (1 .. M)
  double correlation_integral = 0.0;          // I
  double triple_fraction = 0.0;               // K

  void Reserve(std::size_t count, int max_dimension);
};

// Counts H(2 .. M), P(1 .. M) and the per-value counts into `work`.
// Needs series.size() >= 2 and a reserved `work`; allocates nothing.
void CountBdsPairs(std::span<const double> series, const BdsOptions& options, BdsWork& work);

// Counts the pairs, then writes W(m) and its normal p-value at index m - 2
// of `statistics` and `pvalues` (M - 1 entries each).
void BdsTest(std::span<const double> series, const BdsOptions& options, BdsWork& work,
             std::span<double> statistics, std::span<double> pvalues);

}  // namespace kestrel
