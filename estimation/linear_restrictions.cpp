#include "estimation/linear_restrictions.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "distributions/probabilities.h"
#include "estimation/sweep_cross_products.h"
#include "interface/missing_values.h"
#include "kernels/packed_storage.h"
#include "module/machine_constants.h"
#include "module/sizes.h"

namespace kestrel {

namespace {

// Relative size below which an eliminated row counts as zero.
constexpr double kDependenceTolerance = 1e-9;
// Magnitude at which a product of two factors may overflow.
constexpr double kOverflowBound = machine::kRootLargest;

using sizes::Count;

double MaxAbs(std::span<const double> values) {
  double largest = 0;
  for (const double v : values) largest = std::max(largest, std::fabs(v));
  return largest;
}

// Element (i, j) of the covariance for parameters i and j.
double Covariance(const HypothesisFit& fit, int i, int j) {
  const int a = fit.first_position + std::max(i, j);
  const int b = fit.first_position + std::min(i, j);
  const std::size_t at = Count(PackedIndex(a, b));
  return at < fit.covariance.size() ? fit.covariance[at] : 0.0;
}

// Scales the bordered matrix of order k + 1 by powers of two: index i < k
// (its L V L' row and column and its entry of d) to a diagonal near 1, then
// the row of d to entries near 1. d' (L V L')^-1 d is the swept matrix's
// last diagonal divided by the square of the returned factor. The rank
// decision then does not depend on the units of the data: a response in
// units of 1e140 gives an L V L' near 1e-280, which the sweep's own scaling
// would turn into a border near 1e140, beyond the range it inverts. Powers
// of two scale exactly: data of ordinary size give the same digits.
double ScaleBorderedSystem(std::span<double> bordered, int k) {
  std::vector<double> scales(Count(k + 1), 1.0);
  for (int i = 0; i < k; ++i) {
    const double diagonal = bordered[Count(PackedIndex(i, i))];
    if (diagonal > 0.0 && std::isfinite(diagonal))
      scales[Count(i)] = std::ldexp(1.0, -(std::ilogb(diagonal) / 2));
  }
  double largest = 0;
  for (int i = 0; i < k; ++i)
    largest = std::max(largest, std::fabs(bordered[Count(PackedIndex(k, i))] * scales[Count(i)]));
  if (largest > 0.0 && std::isfinite(largest)) scales[Count(k)] = std::ldexp(1.0, -std::ilogb(largest));
  for (int i = 0; i <= k; ++i) {
    for (int j = 0; j <= i; ++j) {
      double& element = bordered[Count(PackedIndex(i, j))];
      element = element * scales[Count(i)] * scales[Count(j)];
    }
  }
  return scales[Count(k)];
}

// The bordered matrix [L V L', d; d', 0] of order k + 1 with d = L b - c,
// swept on its first k pivots: the quadratic form d' (L V L')^-1 d is minus
// its last diagonal element. Sets `outcome` unless the form was computed.
double QuadraticForm(const LinearHypothesis& h, const HypothesisFit& fit, HypothesisOutcome& outcome) {
  const int k = h.count;
  const int p = h.parameters;
  std::vector<double> d(Count(k), 0.0);
  for (int e = 0; e < k; ++e) {
    const std::span<const double> row = h.Row(e);
    double value = -h.rhs[Count(e)];
    for (int j = 0; j < p && Count(j) < fit.estimates.size(); ++j)
      value += row[Count(j)] * fit.estimates[Count(j)];
    d[Count(e)] = value;
  }
  std::vector<double> bordered(PackedSize(k + 1), 0.0);
  // L V L' without forming V L' for rows that are all zero.
  std::vector<double> vl(Count(p), 0.0);
  for (int e = 0; e < k; ++e) {
    const std::span<const double> le = h.Row(e);
    for (int i = 0; i < p; ++i) {
      double sum = 0;
      for (int j = 0; j < p; ++j) {
        if (le[Count(j)] != 0.0) sum += Covariance(fit, i, j) * le[Count(j)];
      }
      vl[Count(i)] = sum;
    }
    for (int f = 0; f <= e; ++f) {
      const std::span<const double> lf = h.Row(f);
      double sum = 0;
      for (int i = 0; i < p; ++i) {
        if (lf[Count(i)] == 0.0) continue;
        // A variance the fit could not give (missing in its covariance):
        // the hypothesis on that parameter has no statistic.
        if (std::isnan(vl[Count(i)])) {
          outcome = HypothesisOutcome::kNoVariance;
          return 0;
        }
        sum += lf[Count(i)] * vl[Count(i)];
      }
      bordered[Count(PackedIndex(e, f))] = sum;
    }
    bordered[Count(PackedIndex(k, e))] = d[Count(e)];
  }
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j <= i; ++j) {
      const double pij = bordered[Count(PackedIndex(i, j))];
      if ((std::fabs(d[Count(j)]) >= kOverflowBound && std::fabs(pij) >= kOverflowBound) ||
          !std::isfinite(pij) || !std::isfinite(d[Count(j)])) {
        outcome = HypothesisOutcome::kOverflow;
        return 0;
      }
    }
  }
  const double border_scale = ScaleBorderedSystem(bordered, k);
  std::string status(Count(k + 1), '0');
  SweepScratch scratch;
  const int rank = SweepCrossProducts(bordered, k, k + 1, status, fit.singular, scratch);
  if (rank < k) {
    outcome = HypothesisOutcome::kRankDeficient;
    return 0;
  }
  const double q = -bordered[Count(PackedIndex(k, k))] / border_scale / border_scale;
  if (!std::isfinite(q)) {
    outcome = HypothesisOutcome::kOverflow;
    return 0;
  }
  if (q < 0) {
    outcome = HypothesisOutcome::kNegative;
    return 0;
  }
  return q;
}

}  // namespace

RestrictionSystemCheck CheckRestrictionSystem(const LinearHypothesis& hypothesis) {
  RestrictionSystemCheck check;
  const int p = hypothesis.parameters;
  // Gaussian elimination of the augmented rows [L | c] in statement order:
  // each row is reduced by the independent rows kept before it.
  std::vector<std::vector<double>> kept;
  std::vector<int> pivots;
  for (int e = 0; e < hypothesis.count; ++e) {
    std::vector<double> row(hypothesis.Row(e).begin(), hypothesis.Row(e).end());
    row.push_back(hypothesis.rhs[Count(e)]);
    const double coefficient_scale = MaxAbs(std::span<const double>(row).first(Count(p)));
    const double rhs_scale = std::fabs(row.back());
    for (std::size_t r = 0; r < kept.size(); ++r) {
      const double factor = row[Count(pivots[r])] / kept[r][Count(pivots[r])];
      if (factor == 0.0) continue;
      for (std::size_t j = 0; j < row.size(); ++j) row[j] -= factor * kept[r][j];
    }
    int pivot = -1;
    double largest = 0;
    for (int j = 0; j < p; ++j) {
      if (std::fabs(row[Count(j)]) > largest) {
        largest = std::fabs(row[Count(j)]);
        pivot = j;
      }
    }
    if (pivot >= 0 && largest > kDependenceTolerance * coefficient_scale) {
      kept.push_back(std::move(row));
      pivots.push_back(pivot);
      continue;
    }
    check.dependent.push_back(e);
    const double rhs_left = std::fabs(row.back());
    if (check.contradictory < 0 &&
        rhs_left > kDependenceTolerance * std::max({1.0, rhs_scale, coefficient_scale})) {
      check.contradictory = e;
    }
  }
  return check;
}

WaldResult ComputeWaldStatistic(const LinearHypothesis& hypothesis, const HypothesisFit& fit) {
  WaldResult result;
  result.df = std::max(hypothesis.count, 0);
  result.statistic = nuv::kOrdinaryMissing;
  result.p_value = nuv::kOrdinaryMissing;
  if (nuv::IsMissing(fit.s2)) {
    result.outcome = HypothesisOutcome::kNoVariance;
    return result;
  }
  double q = QuadraticForm(hypothesis, fit, result.outcome);
  if (result.outcome != HypothesisOutcome::kComputed) return result;
  if (fit.scaled) q = fit.s2 > 0 ? q / fit.s2 : 0.0;
  // An error variance near the smallest double can carry a finite form
  // beyond the largest one.
  if (!std::isfinite(q)) {
    result.outcome = HypothesisOutcome::kOverflow;
    return result;
  }
  result.statistic = q;
  result.p_value = ChiSquareUpperTail(q, result.df);
  return result;
}

FResult ComputeFStatistic(const LinearHypothesis& hypothesis, const HypothesisFit& fit) {
  FResult result;
  const int k = hypothesis.count;
  result.numerator_df = std::max(k, 0);
  result.denominator_df = fit.denominator_df;
  result.f = nuv::kOrdinaryMissing;
  result.p_value = nuv::kOrdinaryMissing;
  result.numerator_mean_square = nuv::kOrdinaryMissing;
  result.denominator_mean_square = nuv::kOrdinaryMissing;
  if (nuv::IsMissing(fit.s2)) {
    result.outcome = HypothesisOutcome::kNoVariance;
    return result;
  }
  const double q = QuadraticForm(hypothesis, fit, result.outcome);
  if (result.outcome != HypothesisOutcome::kComputed) return result;
  if (k < 1 || fit.s2 <= 0) {
    result.f = 0;
    result.p_value = 1;
    return result;
  }
  result.numerator_mean_square = q / k;
  // A nonlinear fit passes s2 = 1: it has no mean square of its own.
  if (fit.s2 != 1.0) result.denominator_mean_square = fit.s2;
  const double f = q / fit.s2 / k;
  if (!std::isfinite(f)) {
    result.outcome = HypothesisOutcome::kOverflow;
    return result;
  }
  result.f = f;
  result.p_value = result.f != 0 ? FUpperTail(result.f, k, fit.denominator_df) : 1.0;
  return result;
}

}  // namespace kestrel
