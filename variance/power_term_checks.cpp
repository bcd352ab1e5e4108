/*
 * Checks where the estimates of a fit with a power term ended and adds a warning to the findings
 * for each end it recognises. ReportPowerTermEnds judges from the estimates alone, while
 * ReportPowerTermShortOfEdge evaluates log L again at a moved point. Their PARCHB bands adjoin at
 * kPowerEdgeGap, so an estimate is judged by its distance from 1 either way.
 */
#include "variance/power_term_checks.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "module/host/catalogue_messages.h"
#include "module/sizes.h"
#include "variance/processes/process_registry.h"

namespace kestrel::variance {

bool ReportPowerTermEnds(const VarianceModelShape& shape, std::span<const double> x, bool limit_reached,
                         bool converged, Findings& findings) {
  if (!ProcessOfFamily(shape.family).feasible.power_term_edges) return false;
  const VarianceParameterPositions at = PositionsOf(shape);
  bool on_edge = false;
  bool on_bound_next_to_zero = false;
  if (at.first_second_set >= 0) {
    const std::size_t q = shape.lags.arch_lags.size();
    for (std::size_t k = 0; k < q; ++k) {
      const std::size_t j = sizes::Index(at.first_second_set) + k;
      // The negated comparison also skips a NaN estimate. 0.9995 is reported with the distance
      // 0.0005, while 0.998 is left to ReportPowerTermShortOfEdge.
      if (j >= x.size() || !(std::abs(x[j]) >= 1.0 - kPowerEdgeGap)) continue;
      const int lag = shape.lags.arch_lags[k];
      findings.Add(messages::kPowerTermAtEdge, lag, x[j], 1.0 - std::abs(x[j]), lag);
      on_edge = true;
    }
  }
  if (at.lambda >= 0 && sizes::Index(at.lambda) < x.size()) {
    const double lambda = x[sizes::Index(at.lambda)];
    // A drift is logged but does not make the result true.
    if (limit_reached && lambda < kLambdaDriftLow) findings.Add(messages::kPowerDriftToZero, lambda);
    if (limit_reached && lambda > kLambdaDriftHigh) findings.Add(messages::kPowerDriftUpwards, lambda);
    if (converged && lambda < kLambdaOnZeroBound) {
      findings.Add(messages::kPowerConvergedOnZeroBound, lambda);
      on_bound_next_to_zero = true;
    }
  }
  return on_edge || on_bound_next_to_zero;
}

bool ReportPowerTermShortOfEdge(
    const VarianceModelShape& shape, std::span<const double> x, double log_likelihood,
    const std::function<bool(std::span<const double>, double&)>& log_likelihood_at, Findings& findings) {
  if (!ProcessOfFamily(shape.family).feasible.power_term_edges || !std::isfinite(log_likelihood))
    return false;
  const VarianceParameterPositions at = PositionsOf(shape);
  if (at.first_second_set < 0) return false;
  bool short_of_edge = false;
  std::vector<double> probe(x.begin(), x.end());
  const std::size_t q = shape.lags.arch_lags.size();
  for (std::size_t k = 0; k < q; ++k) {
    const std::size_t j = sizes::Index(at.first_second_set) + k;
    if (j >= x.size()) continue;
    const double gap = 1.0 - std::abs(x[j]);
    if (!(gap > kPowerEdgeGap && gap <= kPowerEdgeApproach)) continue;
    // copysign keeps the side of the estimate: -0.995 is probed at -0.99999. The position is put
    // back right after the evaluation, so each probe differs from x in one PARCHB.
    probe[j] = std::copysign(1.0 - kPowerEdgeProbe, x[j]);
    double there = 0.0;
    // A point where log L is undefined or not finite counts as not higher. At log L = -999 the
    // rise must exceed 1e-8 * 1000 = 1e-5.
    const bool higher = log_likelihood_at(probe, there) && std::isfinite(there) &&
                        there - log_likelihood > kPowerEdgeRise * (1.0 + std::abs(log_likelihood));
    probe[j] = x[j];
    if (!higher) continue;
    const int lag = shape.lags.arch_lags[k];
    const double value = x[j];
    findings.Add(messages::kPowerTermShortOfEdge, lag, value, gap, there - log_likelihood);
    short_of_edge = true;
  }
  return short_of_edge;
}

}  // namespace kestrel::variance
