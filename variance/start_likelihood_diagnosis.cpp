#include "variance/start_likelihood_diagnosis.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "module/host/debug_assert.h"
#include "module/sizes.h"
#include "variance/garch_likelihood.h"
#include "variance/nelson_cao_checks.h"
#include "variance/presample.h"
#include "variance/row_residuals.h"
#include "variance/variance_step.h"
#include "variance/variance_workspace.h"

namespace kestrel::variance {

namespace {

// The start as the optimiser begins from it: each value on its bounds.
std::vector<double> OnBounds(std::span<const double> start, std::span<const double> lower,
                             std::span<const double> upper) {
  std::vector<double> x(start.begin(), start.end());
  for (std::size_t j = 0; j < x.size(); ++j) {
    // A lower bound above the upper one fixes the parameter at the upper.
    if (j < lower.size()) x[j] = std::max(x[j], lower[j]);
    if (j < upper.size()) x[j] = std::min(x[j], upper[j]);
  }
  return x;
}

double Persistence(const VarianceParameters& p) {
  double sum = 0;
  for (const double a : p.alpha) sum += a;
  for (const double b : p.beta) sum += b;
  return sum;
}

// The row-by-row walk of the likelihood pass (garch_likelihood.cpp, its
// general loop), which tells the first row where a residual or the
// variance leaves what the likelihood can take. A variance that breaks
// after a residual whose square alone is beyond the variance's range is
// laid to that residual: the regression start values are at fault there.
StartDiagnosis WalkRows(const VarianceModelSettings& s, const VarianceParameters& p, const VarianceRows& rows,
                        RecursionState& st) {
  StartDiagnosis d;
  StartDiagnosis largest_residual;
  const auto residual_fault = [&largest_residual] {
    largest_residual.failure = StartFailure::kResidual;
    return largest_residual;
  };
  const std::int32_t r = s.regression_count;
  const std::int32_t row_length = s.RowLength();
  std::int32_t P = 0;
  std::vector<double> scratch(sizes::Count(row_length));
  for (std::int64_t t = 0; t < rows.count; ++t) {
    const std::span<const double> row = rows.Row(t, row_length, scratch);
    const std::span<const double> hetero = row.subspan(sizes::Index(r) + 1);
    const RowResidual read = ReadRowResidual(s, p.b, row);
    double u = read.u;
    double e = MissingValue();
    if (read.complete) {
      e = s.arch_in_mean ? u : InnovationFromRing(s.ar_lags, p.phi, st.residual_ring, P, u);
      for (const double v : {u, e}) {
        if (!IsMissingValue(v) && !(std::abs(v) <= std::abs(largest_residual.residual))) {
          largest_residual.residual = v;
          largest_residual.row = t + 1;
        }
      }
    }
    d.row = t + 1;
    const bool residual_too_large = !(std::abs(largest_residual.residual) <= kInnovationLimit);
    if (residual_too_large) return residual_fault();
    bool failed = StepConditionalVariance(s, p, hetero, st, {}, e, u, P) != NumericStatus::kSuccess;
    const double h = st.variance_window[0];
    if (!failed && !IsMissingValue(e)) {
      failed = !InClosedRange(h, kSmallestVariance, kLargestVariance) ||
               (h < 1 && !(e * e <= kInnovationLimit * h));
    }
    if (failed) {
      const double r2 = largest_residual.residual * largest_residual.residual;
      if (!(r2 <= kLargestVariance)) return residual_fault();
      d.failure = StartFailure::kVariance;
      return d;
    }
    StoreInRing(st.residual_ring, P, u);
  }
  d.row = 0;
  d.failure = StartFailure::kOther;
  return d;
}

}  // namespace

StartDiagnosis DiagnoseStartLikelihood(const VarianceModelSettings& settings, std::span<const double> start,
                                       std::span<const double> lower, std::span<const double> upper,
                                       const VarianceRows& rows) {
  const ParameterLayout layout = ParameterLayout::For(settings);
  KESTREL_ASSERT(start.size() == sizes::Index(layout.count));
  const std::vector<double> x = OnBounds(start, lower, upper);
  VarianceWorkspace work;
  work.Configure(settings);
  if (EvaluateVarianceLogLikelihood(settings, x, rows, work).ok) return {};

  const VarianceParameters p = VarianceParameters::Read(settings, layout, x);
  StartDiagnosis d;
  if (settings.IsGarchKind(GarchKind::kNelsonCao) && !PassesNelsonCaoChecks(settings, p, work.weights)) {
    d.failure = StartFailure::kWeightConstraints;
  } else if (!StartRecursion(settings, p, work.recursion).ok) {
    d.failure = StartFailure::kRecursionStart;
  } else {
    d = WalkRows(settings, p, rows, work.recursion);
  }
  d.persistence = Persistence(p);
  return d;
}

}  // namespace kestrel::variance
