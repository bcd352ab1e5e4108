#pragma once
// Unit-root tests on the GLS-detrended series: Elliott, Rothenberg and
// Stock's DF-GLS and point-optimal P_T (lag by an information criterion
// over 3 .. L on the intercept Dickey-Fuller regression of the series), and
// Ng and Perron's MZa, MSB, MZt, the feasible point-optimal statistic, MPT
// and the DF-GLS t (lag by the modified AIC over 0 .. L on a common sample).
// p-values come from host extensions and are the caller's affair.
#include <array>
#include <cstdint>
#include <span>

namespace kestrel {

struct ErsResult {
  double dfgls;     // t of the DF-GLS regression
  double pt;        // point-optimal statistic
  double variance;  // omega^2, the autoregressive spectral density at 0
  int lag = 0;      // lag chosen by the criterion
};

// y: the complete observations in order; deterministic_type 1 or 2; L the
// largest lag (at least 3). Returns 0, or 9 when the statistics cannot be
// computed (the fields reached stay missing).
[[nodiscard]] std::int32_t ComputeErsStatistics(std::span<const double> y, int deterministic_type,
                                                int max_lag, double tolerance, ErsResult& result);

struct NgPerronResult {
  // MZa, MSB, MZt, feasible point-optimal, MPT, DF-GLS t.
  std::array<double, 6> statistics;
  double variance;     // s2_AR
  double residual_sd;  // of the final DF-GLS regression
  int lag = 0;         // chosen by the modified AIC
};

inline constexpr int kNgPerronStatisticCount = 6;

// The position of the smallest of the lag criteria, as the index sort
// orders them: among equal criteria the one the sort places first, which
// is the lag the tables show. -1 when a criterion is not finite (or there
// is none).
int SmallestCriterionPosition(std::span<const double> criteria);

// As above with L >= 0. Returns 0, or 9.
[[nodiscard]] std::int32_t ComputeNgPerronStatistics(std::span<const double> y, int deterministic_type,
                                                     int max_lag, double tolerance, NgPerronResult& result);

}  // namespace kestrel
