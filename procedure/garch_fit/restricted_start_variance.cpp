#include "procedure/garch_fit/restricted_start_variance.h"

#include <algorithm>

#include "estimation/linear_restrictions.h"
#include "interface/missing_values.h"
#include "module/sizes.h"

namespace kestrel {

std::optional<double> RestrictedLeastSquaresMse(const OlsFit& ols, int first, int regression_count,
                                                std::span<const variance::RestrictionRelation> hypothesis,
                                                double singular) {
  if (regression_count <= 0 || ols.parameters.size() < sizes::Count(first + regression_count)) return {};
  LinearHypothesis h;
  h.parameters = regression_count;
  for (const variance::RestrictionRelation& r : hypothesis) {
    const auto beyond = r.coefficients.subspan(
        std::min(r.coefficients.size(), sizes::Count(regression_count)));
    if (std::any_of(beyond.begin(), beyond.end(), [](double c) { return c != 0.0; })) continue;
    const auto row = r.coefficients.first(std::min(r.coefficients.size(), sizes::Count(regression_count)));
    h.rows.insert(h.rows.end(), row.begin(), row.end());
    h.rows.resize(sizes::Count(h.count + 1) * sizes::Count(regression_count), 0.0);
    h.rhs.push_back(r.rhs);
    ++h.count;
  }
  if (h.count == 0) return {};
  HypothesisFit fit;
  fit.estimates = std::span<const double>(ols.parameters).subspan(sizes::Count(first));
  fit.covariance = ols.matrix;
  fit.first_position = first;
  fit.s2 = ols.mse;
  fit.scaled = true;
  fit.denominator_df = ols.error_df;
  fit.singular = singular;
  const FResult f = ComputeFStatistic(h, fit);
  if (f.outcome != HypothesisOutcome::kComputed || nuv::IsMissing(f.numerator_mean_square) ||
      nuv::IsMissing(ols.sse)) {
    return {};
  }
  return (ols.sse + f.numerator_mean_square * h.count) / (ols.error_df + h.count);
}

}  // namespace kestrel
