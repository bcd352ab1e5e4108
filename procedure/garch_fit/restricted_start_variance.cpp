/*
 * Computes a starting variance under a hypothesis in two ways that share one filter for the
 * equations on regression coefficients. Without AR errors, the finished least-squares fit is
 * updated through an F statistic and the rows are not read again. With AR errors, the equations
 * join a copy of the model and the whole preliminary fit is run again. An empty result means that
 * no such variance could be formed.
 */
#include "procedure/garch_fit/restricted_start_variance.h"

#include <algorithm>

#include "estimation/linear_restrictions.h"
#include "estimation/residual_autocovariances.h"
#include "interface/missing_values.h"
#include "kernels/packed_storage.h"
#include "kernels/vector_kernels.h"
#include "module/sizes.h"

namespace kestrel {

namespace {

// The hypothesis' equations that name regression coefficients only, over
// the `regression_count` of them.
LinearHypothesis RegressionEquations(int regression_count,
                                     std::span<const variance::RestrictionRelation> hypothesis) {
  LinearHypothesis h;
  h.parameters = regression_count;
  for (const variance::RestrictionRelation& r : hypothesis) {
    // An equation is skipped when it has a nonzero coefficient past the regression ones; zeros
    // there do no harm. With regression_count 2, {1, -1, 0} is kept as {1, -1} and {1, 0, 0.5} is
    // left out.
    const auto beyond = r.coefficients.subspan(
        std::min(r.coefficients.size(), sizes::Count(regression_count)));
    if (std::any_of(beyond.begin(), beyond.end(), [](double c) { return c != 0.0; })) continue;
    const auto row = r.coefficients.first(std::min(r.coefficients.size(), sizes::Count(regression_count)));
    h.rows.insert(h.rows.end(), row.begin(), row.end());
    // Pads a short row with zeros so that each equation takes exactly regression_count places in
    // the flat storage.
    h.rows.resize(sizes::Count(h.count + 1) * sizes::Count(regression_count), 0.0);
    h.rhs.push_back(r.rhs);
    ++h.count;
  }
  return h;
}

}  // namespace

std::optional<double> RestrictedLeastSquaresMse(const OlsFit& ols, int first, int regression_count,
                                                std::span<const variance::RestrictionRelation> hypothesis,
                                                double singular) {
  if (regression_count <= 0 || ols.parameters.size() < sizes::Count(first + regression_count)) return {};
  const LinearHypothesis h = RegressionEquations(regression_count, hypothesis);
  if (h.count == 0) return {};
  HypothesisFit fit;
  // The estimates are cut to begin at the first regressor, while the matrix is passed whole;
  // first_position carries the offset between the two.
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
  // Mean square times count gives back the sum of squares the equations add, and each equation
  // returns one error degree of freedom. With SSE 90, 18 degrees of freedom, 2 equations and mean
  // square 5, the result is 100 / 20 = 5.
  return (ols.sse + f.numerator_mean_square * h.count) / (ols.error_df + h.count);
}

std::optional<double> RestrictedPreliminaryArMse(const OlsModel& model, const ArErrorsPlan& plan,
                                                 ModelRowSource& rows, int first, int regression_count,
                                                 std::span<const variance::RestrictionRelation> hypothesis) {
  if (regression_count <= 0) return {};
  const LinearHypothesis h = RegressionEquations(regression_count, hypothesis);
  if (h.count == 0) return {};
  // Works on a copy, so the caller's model keeps its settings and restrictions.
  OlsModel restricted = model;
  // The model's findings, series rows, score rows and covariance were
  // made with its own fit; this one only gives a number.
  restricted.findings = nullptr;
  restricted.write_series_row = {};
  restricted.keep_score_rows = false;
  restricted.list_swept_cross_products = false;
  restricted.covariance = CovarianceSettings{};
  restricted.covariance_estimator = nullptr;
  const int own = model.restriction_count;
  restricted.restriction_count = own + h.count;
  // The callback holds h by reference, so the restricted model must not outlive this function.
  restricted.append_restrictions = [own_rows = model.append_restrictions, own, &h,
                                    first](RestrictionRows& written) {
    // The model's own restrictions fill the first rows, and a failure there is passed on as
    // nonzero before any hypothesis row is written.
    if (own > 0 && (!own_rows || own_rows(written) != 0)) return 1;
    const int e = written.columns;
    for (int k = 0; k < h.count && own + k < written.count; ++k) {
      const std::span<double> out = written.ClearedRow(own + k);
      const std::span<const double> row = h.Row(k);
      for (int j = 0; j < h.parameters && first + j < e - 1; ++j)
        out[sizes::Count(first + j)] = row[sizes::Count(j)];
      // The last column holds the right-hand side. With 4 columns and first 1, two coefficients go
      // to columns 1 and 2 and the constant to column 3.
      out[sizes::Count(e - 1)] = h.rhs[sizes::Count(k)];
    }
    return 0;
  };
  OlsWork work;
  OlsFit ols;
  FitOrdinaryLeastSquares(restricted, rows, work, ols);
  if (ols.step_status != 0 || ols.observations_used < 1) return {};
  ResidualPassWork pass;
  ResidualAutocovariances residuals;
  ComputeResidualAutocovariances(restricted, ResidualPassAfterOls(restricted, ols), rows, work, pass,
                                 residuals);
  ArErrorsWork ar_work;
  ArErrorsFit fit;
  EstimateArErrors(restricted, ols, residuals, plan, rows, work, ar_work, fit);
  // Requiring at least one error degree of freedom also protects the division below.
  if (fit.step_status != 0 || fit.messages.too_few_observations || fit.error_df < 1 ||
      IsMissingValue(fit.sse))
    return {};
  return fit.sse / fit.error_df;
}

}  // namespace kestrel
