#pragma once
// Two further tests of ARCH effects for orders 1 .. m on a residual series
// whose missing values stay in place (their squares are taken as s2, the
// mean square of the non-missing residuals). Lee-King first replaces the
// series in place by its squares u(t) = e(t)^2 (s2 for a missing one), each
// times the same power of 2 that brings them near unit size (the statistic
// does not change); Wong-Li ranks the magnitudes |e(t)| (sqrt(s2) for a
// missing one), which are in the order of the squares, also when the series
// holds the squares that Lee-King left.
//
// Lee and King (1993): with z(q, t) = u(t-1) + .. + u(t-q) for t >= q,
//   LK(q) = sum_t z(q, t)(u(t)/s2 - 1) / sqrt(2 sum_t (z(q, t) - zbar)^2),
// a one-sided score statistic, here with a two-sided normal p-value;
// missing when the lag sums do not vary.
//
// Wong and Li (1995): with R the ranks of u (ties broken by time order),
// w = (n + 1)/2,
//   rho(k) = sum_{t=k}^{n-1} (R(t) - w)(R(t-k) - w) / (n(n^2 - 1)/12),
//   mu(k) = -(n - k)/(n(n - 1)),
//   v(k) = (5n^4 - (5k + 9)n^3 + 9(k - 2)n^2 + 2k(5k + 8)n + 16k^2) / (5(n - 1)^2 n^2 (n + 1)),
//   WL(k) = sum_{i=1}^{k} (rho(i) - mu(i))^2 / v(i),
// with a chi-square p-value of k degrees of freedom (0.9999 for WL = 0).
// Wong-Li leaves the magnitudes sorted ascending.
#include <span>
#include <vector>

#include "diagnostics/series_ranks.h"

namespace kestrel {

struct ArchRankOptions {
  int max_order = 12;        // m
  double mean_square = 0.0;  // s2
};

// Lee-King work, sized once for the largest order.
struct LeeKingWork {
  std::vector<double> ring;      // the last m squared values
  std::vector<double> lag_sums;  // z(1..m, t)
  std::vector<double> sums;      // S1, S2, S3 per order

  void Reserve(int max_order);
};

// Both write order q's statistic and p-value at index q - 1 (m entries each).
void LeeKingTest(std::span<double> series, const ArchRankOptions& options, LeeKingWork& work,
                 std::span<double> statistics, std::span<double> pvalues);
// `work` is reserved for at least series.size().
void WongLiTest(std::span<double> series, const ArchRankOptions& options, RankWork& work,
                std::span<double> statistics, std::span<double> pvalues);

}  // namespace kestrel
