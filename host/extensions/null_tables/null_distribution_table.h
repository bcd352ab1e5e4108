#pragma once
// Simulated null distributions tabulated by sample size, and their
// lower-tail probabilities by interpolation. Each table holds, for every
// tabulated sample size, the quantiles of the statistic at the normal scores
// kFirstScore, kFirstScore + kScoreStep, ... (kGridPoints of them), with the
// Monte Carlo standard error of each quantile. The tables are made by
// tools/unit_root (its README.md has the command).
//
// Interpolation: within a row, the normal score is linear in the statistic
// between neighbouring quantiles (a monotone interpolation, since the
// quantiles increase); between rows, the normal score is linear in 1/n.
// Outside the tabulated range the nearest row is used (n below the smallest
// size, or above the largest) and the statistic is held at the outermost
// quantiles, so probabilities lie in [Phi(kFirstScore), Phi(-kFirstScore)]:
// about 7e-5 to 1 - 7e-5.
#include <span>

namespace nuvhost::nulltables {

inline constexpr int kGridPoints = 77;
inline constexpr double kFirstScore = -3.8;
inline constexpr double kScoreStep = 0.1;

struct NullDistributionTable {
  std::span<const int> sample_sizes;        // increasing
  std::span<const double> quantiles;        // sample_sizes.size() rows of kGridPoints
  std::span<const double> standard_errors;  // the same layout
};

// P(statistic <= value) under the null at sample size n (n >= 1).
double LowerTailProbability(const NullDistributionTable& table, double value, double n);

// The interpolated quantile at probability Phi(score) (for checks).
double QuantileAtScore(const NullDistributionTable& table, double score, double n);

}  // namespace nuvhost::nulltables
