/*
 * Fills the parameter vector of a GARCH-family fit before optimisation. Defaults go in first, then
 * the caller's initial list overwrites the leading entries, then the whole result is scanned for a
 * value too large to evaluate. The outcome record tells the caller how much of the list was used.
 */
#include "variance/variance_start_values.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "module/host/debug_assert.h"
#include "module/sizes.h"
#include "variance/processes/process_registry.h"

namespace kestrel::variance {

StartValueOutcome SetVarianceStartValues(const VarianceModelShape& shape, const StartValueRequest& request,
                                         std::span<double> parameters, double missing) {
  const int n = shape.parameter_count;
  KESTREL_ASSERT(parameters.size() == sizes::Index(n));
  const VarianceParameterPositions at = PositionsOf(shape);
  const double m = request.saved_mse > kSmallestStartMse ? request.saved_mse : 1.0;

  const VarianceProcess& process = ProcessOfFamily(shape.family);
  // This blanket fill must come first: the assignments below overwrite the positions in this range
  // that need another start.
  for (int j = at.first_arch; j < at.first_hetero; ++j) parameters[sizes::Index(j)] = kVarianceStart;
  if (at.arch0 >= 0) parameters[sizes::Index(at.arch0)] = process.log_variance ? std::log(m) : m;
  for (int shape_at : {at.theta, at.lambda}) {
    if (shape_at >= 0) parameters[sizes::Index(shape_at)] = process.starts.shape_start;
  }
  if (at.tdfi >= 0) parameters[sizes::Index(at.tdfi)] = kInverseDegreesStart;
  if (at.startup >= 0) parameters[sizes::Index(at.startup)] = request.saved_mse;
  for (int k = 0; k < shape.hetero_count; ++k) parameters[sizes::Index(at.first_hetero + k)] = kVarianceStart;

  StartValueOutcome outcome;
  outcome.startup_values = {missing, missing};
  const int c = static_cast<int>(request.initial.size());
  int served = 0;
  if (request.startup != StartupForm::kNone) {
    if (c <= n) {
      outcome.startup_dropped = true;
    } else {
      outcome.startup_values_given = true;
      const double first = request.initial[sizes::Index(n)];
      // With n = 5, a list of six values sets both start-up values from initial[5] even when two
      // were asked for.
      const bool one = request.startup == StartupForm::kInitOne || c == n + 1;
      outcome.startup_values = {first, one ? first : request.initial[sizes::Index(n + 1)]};
      served = one ? 1 : 2;
    }
  }
  outcome.initial_used = std::min(c, n);
  std::copy_n(request.initial.begin(), outcome.initial_used, parameters.begin());
  // With n = 5, c = 9 and one start-up value served, 9 - 5 - 1 = 3 values are unused.
  outcome.initial_unused = std::max(0, c - outcome.initial_used - served);
  for (int j = 0; j < n; ++j) {
    const double v = parameters[sizes::Index(j)];
    // The negated comparison also catches NaN.
    if (!(std::fabs(v) <= kLargestStartValue)) {
      outcome.unusable_position = j;
      break;
    }
  }
  return outcome;
}

}  // namespace kestrel::variance
