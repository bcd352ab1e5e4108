#include "variance/likelihood_hypothesis_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

#include "distributions/probabilities.h"
#include "kernels/packed_storage.h"
#include "kernels/small_dense_solve.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "module/sizes.h"
#include "variance/likelihood_convergence_table.h"

namespace kestrel::variance {

namespace {

// An equation holds at x when its residual is within this, relative to
// its right-hand side.
constexpr double kEquationHeld = 1e-6;
// A pivot of the least-squares system below this fraction of the largest
// diagonal element makes the multipliers undetermined.
constexpr double kMultiplierPivotFloor = 1e-12;

// Solves the symmetric system m y = b (order k, full row-major) by
// Gaussian elimination with partial pivoting; false when it is singular (a
// pivot not above kMultiplierPivotFloor of the largest diagonal element).
bool SolveSmallSystem(std::vector<double> m, std::vector<double>& b, int k) {
  const auto uk = sizes::Index(k);
  double largest = 0;
  for (std::size_t i = 0; i < uk; ++i) largest = std::max(largest, std::fabs(m[i * uk + i]));
  if (largest == 0) return false;
  return SolveByPartialPivoting(m, std::span<double>(b).first(uk), kMultiplierPivotFloor * largest);
}

// The multipliers of the hypothesis' equations: the score s at the
// restricted estimates written as L' lambda + B' mu by least squares, with
// B the bounds held there by parameters the hypothesis does not fix.
bool HypothesisMultipliers(std::span<const RestrictionRelation> hypothesis, std::span<const double> score,
                           std::span<const GarchParameterState> states, std::vector<double>& lambda) {
  const auto n = score.size();
  const int k = static_cast<int>(hypothesis.size());
  std::vector<std::vector<double>> columns;
  for (const RestrictionRelation& r : hypothesis)
    columns.emplace_back(r.coefficients.begin(), r.coefficients.end());
  for (std::size_t i = 0; i < n && i < states.size(); ++i) {
    const GarchParameterState state = states[i];
    if (state != GarchParameterState::kAtLower && state != GarchParameterState::kAtUpper) continue;
    std::vector<double> unit(n, 0.0);
    unit[i] = 1.0;
    columns.push_back(std::move(unit));
  }
  const int m = static_cast<int>(columns.size());
  std::vector<double> normal(sizes::Index(m) * sizes::Index(m));
  std::vector<double> rhs(sizes::Index(m));
  for (std::size_t a = 0; a < sizes::Index(m); ++a) {
    rhs[a] = DotProduct(columns[a], score);
    for (std::size_t b = 0; b < sizes::Index(m); ++b)
      normal[a * sizes::Index(m) + b] = DotProduct(columns[a], columns[b]);
  }
  if (!SolveSmallSystem(std::move(normal), rhs, m)) return false;
  lambda.assign(rhs.begin(), rhs.begin() + k);
  return true;
}

// The restricted fit reached its maximum as far as is known: its run
// converged, and no second start reached a clearly higher point. Otherwise
// `out` says how it ended.
bool ReachedItsMaximum(const RestrictedLikelihoodFit& restricted, LikelihoodTests& out) {
  if (ConvergedRunEnd(restricted.convergence) && !restricted.higher_point_known) return true;
  out.restricted_converged = false;
  out.restricted_end = restricted.convergence;
  out.restricted_iteration_limit = restricted.iteration_limit;
  if (ConvergedRunEnd(restricted.convergence)) {
    out.restricted_higher_point_known = true;
    out.restricted_higher_point = restricted.higher_point_log_likelihood;
  }
  return false;
}

}  // namespace

bool IsMultiplierCovariance(std::int32_t covest) {
  return covest == 0 || covest == covest_code::kOuterProduct || covest == covest_code::kHessian ||
         covest == covest_code::kQuasiLikelihood;
}

LikelihoodTests LikelihoodTestsFromRestrictedFit(double unrestricted_log_likelihood,
                                                 std::span<const RestrictionRelation> hypothesis,
                                                 const RestrictedLikelihoodFit& restricted,
                                                 const LikelihoodTestModel& model, double missing) {
  LikelihoodTests out;
  out.df = static_cast<int>(hypothesis.size());
  out.lr = out.lr_p = out.lm = out.lm_p = missing;
  out.restricted_log_likelihood = missing;
  if (restricted.status != DriverStatus::kEstimatesStand) {
    out.status = restricted.status;
    return out;
  }
  out.restricted_estimates = restricted.estimates;
  out.restricted_log_likelihood = restricted.log_likelihood;
  if (!ReachedItsMaximum(restricted, out)) return out;
  const std::vector<double>& x = restricted.estimates;
  for (const RestrictionRelation& r : hypothesis) {
    const double residual = DotProduct(r.coefficients, x) - r.rhs;
    if (std::fabs(residual) > kEquationHeld * (1.0 + std::fabs(r.rhs))) out.equations_held = false;
  }
  if (!out.equations_held) return out;

  // Likelihood ratio.
  if (!IsMissingValue(unrestricted_log_likelihood) && !IsMissingValue(restricted.log_likelihood)) {
    const double lr = 2.0 * (unrestricted_log_likelihood - restricted.log_likelihood);
    if (lr >= 0) {
      out.lr = lr;
      out.lr_p = ChiSquareUpperTail(lr, out.df);
    }
  }

  // Lagrange multiplier: the score and the unconstrained covariance at the
  // restricted estimates.
  if (!model.multiplier_covariance) return out;
  const int n = static_cast<int>(x.size());
  std::vector<double> score(sizes::Index(n));
  if (!model.score(x, score)) {
    out.singular = true;
    return out;
  }
  const NonlinearCovariance covariance = model.covariance(x);
  std::vector<double> lambda;
  if (covariance.status != NonlinearCovarianceStatus::kOk ||
      std::any_of(covariance.parameter_status.begin(), covariance.parameter_status.end(),
                  [](char c) { return c == '0'; }) ||
      !HypothesisMultipliers(hypothesis, score, restricted.parameter_state, lambda)) {
    out.singular = true;
    return out;
  }
  out.multipliers = lambda;
  // v = L' lambda; LM = v' A v.
  std::vector<double> v(sizes::Index(n), 0.0);
  for (std::size_t e = 0; e < hypothesis.size(); ++e) {
    for (std::size_t j = 0; j < sizes::Index(n); ++j) v[j] += hypothesis[e].coefficients[j] * lambda[e];
  }
  double lm = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const int row = std::max(i, j);
      const int col = std::min(i, j);
      lm += v[sizes::Index(i)] * covariance.covariance[PackedIndex(row, col)] * v[sizes::Index(j)];
    }
  }
  if (lm >= 0) {
    out.lm = lm;
    out.lm_p = ChiSquareUpperTail(lm, out.df);
  }
  return out;
}

RestrictedLikelihoodFit RestrictedFitOf(const LikelihoodFitResult& result, int iteration_limit) {
  RestrictedLikelihoodFit restricted;
  restricted.status = result.status != DriverStatus::kEstimatesStand || result.estimates_stand
                          ? result.status
                          : DriverStatus::kModelEnded;
  restricted.estimates = result.estimates;
  restricted.log_likelihood = result.log_likelihood;
  restricted.parameter_state = result.parameter_state;
  restricted.convergence = result.convergence;
  restricted.iteration_limit = iteration_limit;
  restricted.higher_point_known = result.higher_point_known;
  restricted.higher_point_log_likelihood = result.higher_point_log_likelihood;
  return restricted;
}

std::string RestrictedFitShortReason(const LikelihoodTests& tests) {
  if (!tests.restricted_higher_point_known)
    return RunEndReasonText(tests.restricted_end, tests.restricted_iteration_limit);
  // The longest text with its values is well under this.
  constexpr int kReasonTextSize = 512;
  std::string text(kReasonTextSize, '\0');
  const int length = FormatCatalogueMessage(text.data(), kReasonTextSize, messages::kHigherPointKnownReason,
                                            tests.restricted_higher_point, tests.restricted_log_likelihood);
  text.resize(static_cast<std::size_t>(std::clamp(length, 0, kReasonTextSize)));
  return text;
}

std::vector<RestrictionRelation> WithHypothesis(std::span<const RestrictionRelation> restrictions,
                                                std::span<const RestrictionRelation> hypothesis) {
  std::vector<RestrictionRelation> out(restrictions.begin(), restrictions.end());
  out.insert(out.end(), hypothesis.begin(), hypothesis.end());
  return out;
}

}  // namespace kestrel::variance
