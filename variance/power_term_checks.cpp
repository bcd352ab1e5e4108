#include "variance/power_term_checks.h"

#include <cmath>
#include <cstddef>

#include "module/host/catalogue_messages.h"
#include "module/sizes.h"

namespace kestrel::variance {

bool ReportPowerTermEnds(const VarianceModelShape& shape, std::span<const double> x, bool limit_reached,
                         Findings& findings) {
  if (shape.family != VarianceFamily::kPgarch) return false;
  const VarianceParameterPositions at = PositionsOf(shape);
  bool on_edge = false;
  if (at.first_second_set >= 0) {
    const std::size_t q = shape.lags.arch_lags.size();
    for (std::size_t k = 0; k < q; ++k) {
      const std::size_t j = sizes::Index(at.first_second_set) + k;
      if (j >= x.size() || !(std::abs(x[j]) >= 1.0 - kPowerEdgeGap)) continue;
      const int lag = shape.lags.arch_lags[k];
      findings.Add(messages::kPowerTermAtEdge, lag, x[j], 1.0 - std::abs(x[j]), lag);
      on_edge = true;
    }
  }
  if (limit_reached && at.lambda >= 0 && sizes::Index(at.lambda) < x.size()) {
    const double lambda = x[sizes::Index(at.lambda)];
    if (lambda < kLambdaDriftLow) findings.Add(messages::kPowerDriftToZero, lambda);
    if (lambda > kLambdaDriftHigh) findings.Add(messages::kPowerDriftUpwards, lambda);
  }
  return on_edge;
}

}  // namespace kestrel::variance
