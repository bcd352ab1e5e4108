/*
 * Estimates autoregressive coefficients from lagged product sums by solving the Yule-Walker
 * equations with the sweep operator. The sums become autocorrelations, which fill a bordered
 * matrix. Sweeping its lag pivots leaves the coefficients in the border row, the inverse
 * correlation matrix in the lag block and the unexplained share of the variance in the corner.
 * Backward elimination, covariances and standard errors are all read from this one matrix, so the
 * order of sweeping, reading and compacting matters.
 */
#include "estimation/ar_yule_walker.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "distributions/probabilities.h"
#include "kernels/ar_step_down.h"
#include "kernels/packed_storage.h"
#include "kernels/sweep_step.h"
#include "kernels/vector_kernels.h"
#include "module/sizes.h"

namespace kestrel {
namespace {

using sizes::Count;

// Bordered Toeplitz system [R, -rho; -rho', 1] of the lags.
void BuildSystem(std::span<const int> lags, std::span<const double> r, std::vector<double>& packed) {
  const int c = static_cast<int>(lags.size());
  packed.assign(PackedSize(c + 1), 0.0);
  for (int k = 0; k < c; ++k) {
    // Lags must ascend so that the index is not negative: with lags 1 and 4 the off-diagonal entry
    // is r[3] and the border holds -r[1] and -r[4].
    for (int j = 0; j <= k; ++j) packed[Count(PackedIndex(k, j))] = r[Count(lags[Count(k)] - lags[Count(j)])];
    packed[Count(PackedIndex(c, k))] = -r[Count(lags[Count(k)])];
  }
  packed[Count(PackedIndex(c, c))] = 1.0;
}

// Sweeps the lag pivots in order; false at the first rejected pivot or a
// corner at or below 0. Each accepted pivot records its partial
// autocorrelation.
bool SweepLags(std::span<const int> lags, std::vector<double>& packed, std::string& status,
               std::vector<double>& work, double singular, std::vector<PartialAutocorrelationRow>& partials) {
  const int c = static_cast<int>(lags.size());
  status.assign(Count(c + 1), kSweepNotSwept);
  work.assign(Count(c + 1), 0.0);
  for (int k = 0; k < c; ++k) {
    SweepStep(packed, k, c + 1, status, work, singular);
    // The negated comparison also rejects a NaN corner. For one lag with r = 0.5 the corner falls
    // from 1 to 0.75, the border entry is -0.5 and the partial autocorrelation is recorded as 0.5.
    if (status[Count(k)] != kSweepSwept || !(packed[Count(PackedIndex(c, c))] > 0.0)) return false;
    partials.push_back({lags[Count(k)], -packed[Count(PackedIndex(c, k))]});
  }
  return true;
}

}  // namespace

double RelativeChange(std::span<const double> previous, std::span<const double> current) {
  double change = 0.0;
  const std::size_t count = std::min(previous.size(), current.size());
  for (std::size_t k = 0; k < count; ++k) {
    const double d = std::fabs(previous[k] - current[k]);
    // The smaller of the absolute and relative change counts, so a previous value near 0 cannot
    // inflate the result: 0.5 to 0.6 gives 0.1, while 2 to 2.1 gives about 0.05.
    change = std::max(change, std::min(d, d / (std::fabs(previous[k]) + 1e-6)));
  }
  return change;
}

// On success both vectors are replaced by the kept lags and their estimates, in matching order. If
// both sweep attempts fail they stay as they came in.
void YuleWalkerStep(const YuleWalkerInput& input, std::vector<int>& lags, std::vector<double>& coefficients,
                    YuleWalkerResult& out) {
  out = YuleWalkerResult{};
  const int p = lags.empty() ? 0 : lags.back();
  // Autocorrelations: each lag divided by its own count of products so that
  // missing rows do not bias the longer lags towards 0.
  std::vector<double> r(input.lag_sums.begin(), input.lag_sums.begin() + p + 1);
  out.gamma0 = input.observations > 0 ? r[0] / input.observations : 0.0;
  if (out.gamma0 > 0.0) {
    for (int k = 0; k <= p; ++k) {
      // Adding k restores a common divisor for an unbroken series: 100 rows give 98 products at
      // lag 2, and 98 + 2 = 100.
      r[Count(k)] = (r[Count(k)] / (input.pair_counts[Count(k)] + k)) / out.gamma0;
    }
  }
  // Copied before any tapering, so the reported autocorrelations are the untapered ones.
  out.autocorrelations = r;
  out.parameter_count = input.regression_parameters;
  out.error_df = input.error_df;
  if (input.error_df < 1) {
    std::fill(coefficients.begin(), coefficients.end(), 0.0);
    out.skipped = true;
    return;
  }

  std::string status;
  std::vector<double> work;
  BuildSystem(lags, r, out.swept);
  if (!SweepLags(lags, out.swept, status, work, input.singular, out.partials)) {
    // Taper the autocorrelations just enough to make the system positive
    // definite and try once more.
    std::vector<double> shrink_work(Count(3 * (p + 1)), 0.0);
    out.shrink_factor = ArStationaryShrink(r, p, shrink_work);
    out.shrunk = true;
    double power = 1.0;
    for (int k = 1; k <= p; ++k) {
      // The factor compounds, so 0.9 scales lag 1 by 0.9 and lag 3 by 0.729; r[0] is left alone.
      power *= out.shrink_factor;
      r[Count(k)] *= power;
    }
    BuildSystem(lags, r, out.swept);
    if (!SweepLags(lags, out.swept, status, work, input.singular, out.partials)) {
      out.failed = true;
      out.step_status = kArFitFailed;
      return;
    }
  }

  int c = static_cast<int>(lags.size());
  const int order = c + 1;
  auto at = [&](int i, int j) -> double& { return out.swept[Count(PackedIndex(i, j))]; };
  out.parameter_count = input.regression_parameters + c;

  std::vector<int> kept(Count(c));
  for (int k = 0; k < c; ++k) kept[Count(k)] = k;
  if (input.backstep) {
    for (;;) {
      const int u = std::max(1, input.observations - out.parameter_count);
      int weakest = -1;
      double weakest_ratio = 0.0;
      for (int k = 0; k < c; ++k) {
        if (status[Count(k)] != kSweepSwept) continue;
        const double b = at(c, k);
        // This is the rise in the corner if the lag were dropped. The smallest ratio also has the
        // smallest t statistic, because the remaining factors are common to the lags; on a tie the
        // shorter lag is chosen.
        const double ratio = b * b / at(k, k);
        if (weakest < 0 || ratio < weakest_ratio) {
          weakest = k;
          weakest_ratio = ratio;
        }
      }
      if (weakest < 0) break;
      const double b = at(c, weakest);
      // Squared estimate over its squared standard error. With b = -0.2, corner 0.96, diagonal 1
      // and u = 96 this is 4, recorded as t = -2.
      const double t2 = u * b * b / (at(c, c) * at(weakest, weakest));
      const double p_value = TwoSidedTPValue(t2, u);
      if (!(p_value > input.slstay)) break;
      out.removed.push_back({lags[Count(weakest)], b, std::copysign(std::sqrt(t2), b), p_value});
      // Sweeping a pivot a second time takes its lag out again and updates the other estimates,
      // the diagonal and the corner, so the next round tests the reduced model.
      SweepStep(out.swept, weakest, order, status, work, input.singular);
      --out.parameter_count;
    }
    out.backstep_removed_none = out.removed.empty();
    if (!out.removed.empty()) {
      kept.clear();
      for (int k = 0; k < c; ++k) {
        if (status[Count(k)] == kSweepSwept) kept.push_back(k);
      }
    }
  }

  // Results in the order of the kept lags.
  const int kept_count = static_cast<int>(kept.size());
  const std::vector<double> previous = coefficients;
  std::vector<int> new_lags(Count(kept_count));
  std::vector<double> estimates(Count(kept_count));
  std::vector<double> diagonal(Count(kept_count));
  for (int k = 0; k < kept_count; ++k) {
    new_lags[Count(k)] = lags[Count(kept[Count(k)])];
    estimates[Count(k)] = at(c, kept[Count(k)]);
    diagonal[Count(k)] = at(kept[Count(k)], kept[Count(k)]);
  }
  const double corner = at(c, c);
  // Replaces the incoming degrees of freedom, now also charging one for each lag still in the
  // model.
  out.error_df = input.observations - out.parameter_count;
  // Read before the swept system is compacted: the kept lags' block of R^-1.
  out.covariance.assign(PackedSize(kept_count), MissingValue());
  if (out.error_df > 0) {
    for (int j = 0; j < kept_count; ++j) {
      for (int k = 0; k <= j; ++k) {
        out.covariance[Count(PackedIndex(j, k))] = corner * at(kept[Count(j)], kept[Count(k)]) / out.error_df;
      }
    }
  }
  if (kept_count < c) {
    // Compact the swept matrix to the kept lags so that it stays the
    // system of the lags that remain.
    std::vector<double> compact(PackedSize(kept_count + 1), 0.0);
    for (int i = 0; i <= kept_count; ++i) {
      const int si = i == kept_count ? c : kept[Count(i)];
      for (int j = 0; j <= i; ++j) {
        const int sj = j == kept_count ? c : kept[Count(j)];
        compact[Count(PackedIndex(i, j))] = at(si, sj);
      }
    }
    // From here the lambda would index the compacted matrix, which is why the corner, estimates
    // and diagonal were copied out beforehand.
    out.swept = std::move(compact);
  }
  lags = new_lags;
  c = kept_count;
  out.lags = lags;
  // Backstepping can remove the last lag; returning here keeps lags.back() below from being called
  // on an empty vector.
  if (c == 0) {
    coefficients.clear();
    return;
  }
  out.change = RelativeChange(previous, estimates);
  coefficients = estimates;
  out.estimates = estimates;
  out.standard_errors.resize(Count(c));
  for (int k = 0; k < c; ++k) {
    out.standard_errors[Count(k)] = out.error_df > 0 ? std::sqrt(corner * diagonal[Count(k)] / out.error_df)
                                                     : MissingValue();
  }
  // The corner is a fraction of the process variance: gamma0 = 4 with a corner of 0.75 gives 3.
  out.innovation_variance = out.gamma0 * corner;
  if (input.check_stationarity) {
    std::vector<double> g(Count(lags.back()), 0.0);
    std::vector<double> step_work(Count(ArStepDownWorkSize(lags.back())), 0.0);
    // Runs after the results are stored, so a non-stationary outcome still hands back its lags and
    // estimates along with the failure status.
    if (ArStepDown(lags, coefficients, g, {}, 0, step_work) != 0) {
      out.not_stationary = true;
      out.step_status = kArFitFailed;
    }
  }
}

}  // namespace kestrel
