#include "variance/hetero_estimation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "distributions/probabilities.h"
#include "estimation/sweep_cross_products.h"
#include "kernels/packed_storage.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "module/sizes.h"
#include "variance/garch_active_constraints.h"
#include "variance/garch_covariance_step.h"
#include "variance/hetero_dependence.h"
#include "variance/hetero_likelihood_model.h"
#include "variance/hetero_no_maximum.h"
#include "variance/likelihood_fit_driver.h"

namespace kestrel::variance {

namespace {

constexpr double kLargestHeteroStartMse = 1e16;
constexpr double kHeteroStartEta = 1e-6;
// The relative gradient tolerance is never taken below this.
constexpr double kSmallestHeteroConverge = machine::kUnitRoundoffTimes1e2Decimal;

// The optimiser works in the data's units (parameter_scaling.h): with c the
// least-squares root mean square error, b and sigma scale by c; eta has no
// unit, but the XBETA coefficient multiplies x'b and scales by 1/c.
std::vector<double> HeteroParameterScales(const HeteroModelSettings& s, double mse) {
  std::vector<double> scales(sizes::Index(s.ParameterCount()), 1.0);
  const double c = std::sqrt(std::fabs(mse));
  if (!(c > 0.0) || !std::isfinite(c * c) || !std::isfinite(1.0 / c)) return scales;
  for (int j = 0; j <= s.regression_count; ++j) scales[sizes::Index(j)] = c;
  if (s.xbeta) scales[sizes::Index(s.regression_count + 1)] = 1.0 / c;
  return scales;
}

// The feasible set in the form the GARCH-family set takes it: sigma stands
// where ARCH0 would (no bound of its family), the eta coefficients are the
// HETERO block with COEF=, and STD= and RESTRICT are relations.
VarianceModelShape HeteroShape(const HeteroEstimationRequest& request) {
  const HeteroModelSettings& s = request.settings;
  VarianceModelShape shape;
  shape.parameter_count = s.ParameterCount();
  shape.first_variance = s.regression_count;
  shape.has_arch0 = true;
  shape.family = VarianceFamily::kNoConstraint;
  shape.trust_region = request.TrustRegion();
  shape.hetero_count = s.CoefficientCount();
  shape.hetero_coefficients = request.coefficients;
  return shape;
}

VarianceConstraintSet HeteroConstraintSet(const HeteroEstimationRequest& request,
                                          std::span<const int> dependent_values) {
  const int n = request.settings.ParameterCount();
  std::vector<RestrictionRelation> relations(request.restrictions.begin(), request.restrictions.end());
  // A dependent HETERO value's coefficient is held at 0 (COEF=ZERO and UNIT
  // hold every coefficient already).
  const bool held_by_coef = request.coefficients == HeteroCoefficients::kZero ||
                            request.coefficients == HeteroCoefficients::kUnit;
  std::vector<std::vector<double>> dependent_rows;
  if (!held_by_coef) {
    for (const int j : dependent_values) {
      std::vector<double> row(sizes::Index(n), 0.0);
      row[sizes::Index(request.settings.regression_count + 1 + j)] = 1.0;
      dependent_rows.push_back(std::move(row));
    }
  }
  for (const std::vector<double>& row : dependent_rows) relations.push_back({row, RelationKind::kEqual, 0.0});
  std::vector<double> scale_row(sizes::Index(n), 0.0);
  scale_row[sizes::Index(request.settings.SigmaPosition())] = 1.0;
  if (request.scale == HeteroScale::kUnit) {
    relations.push_back({scale_row, RelationKind::kEqual, 1.0});
  } else if (request.scale == HeteroScale::kNonnegative) {
    relations.push_back({scale_row, RelationKind::kAtLeast, 0.0});
  }
  return BuildVarianceConstraintSet(HeteroShape(request), relations);
}

}  // namespace

NonlinearCovariance UnconstrainedHeteroCovariance(HeteroLikelihoodModel& model,
                                                  const HeteroEstimationRequest& request,
                                                  std::span<const double> x) {
  const std::size_t n = x.size();
  std::vector<double> held_rows(request.held_regression.size() * n, 0.0);
  for (std::size_t r = 0; r < request.held_regression.size(); ++r)
    held_rows[r * n + sizes::Index(request.held_regression[r])] = 1.0;
  return ComputeHeteroCovariance(
      model, CovarianceInputOf(request, x, held_rows, static_cast<int>(request.held_regression.size())),
      request.missing);
}

std::vector<int> FindDependentHeteroValues(const HeteroModelSettings& s, const VarianceRows& rows) {
  if (s.xbeta || s.hetero_count <= 0) return {};
  HeteroValueColumns columns;
  columns.row_length = s.RowLength();
  columns.first_value = s.regression_count + 1;
  columns.count = s.hetero_count;
  columns.required = columns.row_length;  // a row with any value missing is not used
  return FindDependentHeteroColumns(rows, columns);
}

double HeteroLagrangeStatistic(const HeteroModelSettings& s, std::span<const double> theta,
                               const VarianceRows& rows, double singular, double missing) {
  const int n = s.ParameterCount();
  HeteroWorkspace work;
  work.Size(s);
  std::vector<double> g(sizes::Index(n)), opg(PackedSize(n));
  if (!ComputeHeteroDerivatives(s, theta, rows, work, {g, opg, {}}).ok) return missing;
  std::vector<char> status(sizes::Index(n));
  SweepScratch scratch;
  // The rank adds nothing: the pivot status of each column below says which
  // take part in the inverse.
  static_cast<void>(SweepCrossProducts(opg, n, n, status, singular, scratch));
  // A column the sweep could not pivot has no part in the inverse.
  double lm = 0.0;
  for (int i = 0; i < n; ++i) {
    if (status[sizes::Index(i)] != '1') continue;
    for (int j = 0; j < n; ++j) {
      if (status[sizes::Index(j)] != '1') continue;
      lm += g[sizes::Index(i)] * opg[sizes::Index(PackedIndex(std::max(i, j), std::min(i, j)))] *
            g[sizes::Index(j)];
    }
  }
  return std::isfinite(lm) ? lm : missing;
}

HeteroModelSettings HeteroSettingsForFit(const HeteroEstimationRequest& request) {
  HeteroModelSettings s = request.settings;
  if (request.ols_used > 0) {
    const double mse = request.ols_sse / static_cast<double>(request.ols_used);
    if (mse > 0 && mse < 1) s.variance_floor_scale = mse;
  }
  return s;
}

namespace {

// The result before anything is computed: every value missing.
HeteroEstimationResult MissingResult(const HeteroEstimationRequest& request) {
  HeteroEstimationResult result;
  result.log_likelihood = request.missing;
  result.criteria = {request.missing, request.missing, request.missing};
  result.lm_statistic = request.missing;
  result.lm_p_value = request.missing;
  result.call_limit = FunctionCallLimit(request.max_iterations);
  return result;
}

// A start check failed: the log has said why, whatever the printing.
HeteroEstimationResult EndAtStart(HeteroEstimationResult result) {
  result.status = DriverStatus::kModelEnded;
  return result;
}

// TEST=LM at the least-squares b and sigma in x (eta = 0 there).
void TestHomoscedasticity(const HeteroEstimationRequest& request, const HeteroModelSettings& s,
                          std::span<const double> x, HeteroEstimationResult& result) {
  const int free_eta = s.CoefficientCount() - static_cast<int>(result.dependent_values.size());
  if (!request.lagrange_test || free_eta <= 0) return;
  result.lm_df = free_eta;
  const double lm = HeteroLagrangeStatistic(s, x, request.rows, request.singular, request.missing);
  result.lm_statistic = lm;
  // A statistic of 0 or below (or none) has no p-value.
  result.lm_p_value = !IsMissingValue(lm) && lm > 0 ? ChiSquareUpperTail(lm, result.lm_df) : request.missing;
}

// The start values: b from least squares, sigma from its mean squared
// error, the eta of COEF= (a dependent value's at 0), then INITIAL=; the
// LM test between, at eta = 0.
std::vector<double> SetHeteroStartValues(const HeteroEstimationRequest& request, const HeteroModelSettings& s,
                                         double start_mse, HeteroEstimationResult& result) {
  const int k = s.regression_count;
  std::vector<double> x(sizes::Index(s.ParameterCount()), 0.0);
  std::copy(request.start.begin(), request.start.end(), x.begin());
  x[sizes::Index(k)] = std::sqrt(start_mse);
  TestHomoscedasticity(request, s, x, result);
  const bool held_by_coef = request.coefficients == HeteroCoefficients::kZero ||
                            request.coefficients == HeteroCoefficients::kUnit;
  const double eta_start = request.coefficients == HeteroCoefficients::kZero   ? 0.0
                           : request.coefficients == HeteroCoefficients::kUnit ? 1.0
                                                                               : kHeteroStartEta;
  std::fill(x.begin() + k + 1, x.end(), eta_start);
  if (!held_by_coef) {
    for (const int j : result.dependent_values) x[sizes::Index(k + 1 + j)] = 0.0;
  }
  const std::size_t given = std::min(request.initial.size(), x.size());
  std::copy_n(request.initial.begin(), given, x.begin());
  return x;
}

// A relation that only holds a regression coefficient the least-squares
// fit left out at 0.
bool HoldsLeftOutCoefficient(const RestrictionRelation& relation, std::span<const int> held_regression) {
  if (relation.relation != RelationKind::kEqual || relation.rhs != 0.0) return false;
  int nonzero = -1;
  for (std::size_t j = 0; j < relation.coefficients.size(); ++j) {
    if (relation.coefficients[j] == 0.0) continue;
    if (nonzero >= 0) return false;
    nonzero = static_cast<int>(j);
  }
  return nonzero >= 0 &&
         std::find(held_regression.begin(), held_regression.end(), nonzero) != held_regression.end();
}

// Whether the search for a likelihood without maximum
// (hetero_no_maximum.h) applies: the model's own form only (COEF= and
// STD= unrestricted, no RESTRICT equation; the coefficients of columns the
// least-squares fit left out held at 0).
bool NoMaximumSearchApplies(const HeteroEstimationRequest& request) {
  return request.coefficients == HeteroCoefficients::kUnrestricted &&
         request.scale == HeteroScale::kUnrestricted &&
         std::all_of(request.restrictions.begin(), request.restrictions.end(),
                     [&request](const RestrictionRelation& relation) {
                       return HoldsLeftOutCoefficient(relation, request.held_regression);
                     });
}

int FreeParameterCount(const HeteroEstimationRequest& request, const HeteroModelSettings& s,
                       const HeteroEstimationResult& result) {
  return s.ParameterCount() - static_cast<int>(result.dependent_values.size()) -
         static_cast<int>(request.held_regression.size());
}

// What the search for a likelihood without maximum shows on this group,
// where it applies. A least-squares fit exact to the last bit (a mean
// squared error of 0) is not searched: its sigma starts at 0, where the
// likelihood has no value, and the model ends on its own.
HeteroNoMaximum SearchNoMaximum(const HeteroEstimationRequest& request, const HeteroModelSettings& s,
                                double start_mse, const HeteroEstimationResult& result) {
  if (!(start_mse > 0) || !NoMaximumSearchApplies(request)) return {};
  return ShowHeteroLikelihoodUnbounded(s, request.rows, result.dependent_values, request.held_regression);
}

// A group with no more rows than free parameters, whose likelihood is
// shown to rise without bound: an optimisation there climbs until a limit
// ends it, or stops where a variance reaches the floor the likelihood's
// evaluation keeps, and either end would show a point that is no maximum.
bool EndsWithoutMaximum(const HeteroEstimationRequest& request, const HeteroModelSettings& s,
                        const HeteroNoMaximum& none, HeteroEstimationResult& result) {
  const int free_parameters = FreeParameterCount(request, s, result);
  if (!none.shown || none.used_rows > free_parameters) return false;
  if (none.exact_rows == none.used_rows) {
    result.findings.Add(messages::kHeteroExactFitNoMaximum, static_cast<int>(none.used_rows));
  } else {
    result.findings.Add(messages::kHeteroLikelihoodNoMaximum, static_cast<int>(none.used_rows),
                        free_parameters, static_cast<int>(none.exact_rows));
  }
  return true;
}

// A run on a larger group where the likelihood is shown to rise without
// bound, ending with one row's variance fallen below the rounding of the
// largest: the log says what the run was climbing towards, whether it
// ended short (a limit, or questionable) or met its convergence criterion
// there (the gradient, scaled by a log-likelihood that keeps rising, can
// look small on the way: such an end is no maximum either). The estimates
// and the status stand as the run left them. An end with variances of one
// size is left as it is: a run cut short on its way to a maximum of its
// own may leave one.
void NoteEndWithoutMaximum(const HeteroEstimationRequest& request, const HeteroModelSettings& s,
                           const HeteroNoMaximum& none, HeteroEstimationResult& result) {
  if (!none.shown || result.status != DriverStatus::kEstimatesStand || !result.estimates_stand) return;
  const double ratio = SmallestVarianceRatio(s, request.rows, result.estimates);
  if (!(ratio < std::numeric_limits<double>::epsilon())) return;
  const auto note = ConvergedRunEnd(result.convergence) ? messages::kHeteroConvergedNoMaximum
                                                        : messages::kHeteroUnconvergedNoMaximum;
  result.findings.Add(note, static_cast<int>(none.used_rows), static_cast<int>(none.exact_rows), ratio);
}

// A HETERO model as the fit driver runs it: no weight constraints, no
// start-up values, the covariance from its own derivatives.
class HeteroProblem final : public LikelihoodProblem {
 public:
  HeteroProblem(const HeteroEstimationRequest& request, const HeteroModelSettings& settings, double start_mse,
                std::vector<double> start, std::span<const int> dependent, bool no_maximum_shown)
      : request_(request), model_(settings, request.rows) {
    data_.no_maximum_shown = no_maximum_shown;
    data_.start = std::move(start);
    data_.scaling = ParameterScaling(HeteroParameterScales(settings, start_mse));
    data_.shape = HeteroShape(request);
    data_.constraints = HeteroConstraintSet(request, dependent);
    data_.smallest_converge = kSmallestHeteroConverge;
  }

  const LikelihoodProblemData& Data() const override { return data_; }
  LikelihoodModel& Model() override { return model_; }
  FinalLikelihoodPass FinalEvaluation(std::span<const double> x) override {
    const HeteroLikelihoodResult pass = model_.FinalEvaluation(x);
    return {pass.ok, pass.log_likelihood, pass.statistics};
  }
  NonlinearCovariance Covariance(LikelihoodCovarianceInput input,
                                 const optimizer::OptimizerOutcome& /*outcome*/,
                                 bool /*run_converged*/) override {
    return ComputeHeteroCovariance(model_, input, request_.missing);
  }

 private:
  const HeteroEstimationRequest& request_;
  HeteroLikelihoodModel model_;
  LikelihoodProblemData data_;
};

}  // namespace

HeteroEstimationResult EstimateHetero(const HeteroEstimationRequest& request) {
  const HeteroModelSettings s = HeteroSettingsForFit(request);
  KESTREL_ASSERT(request.start.size() == sizes::Index(s.regression_count));
  HeteroEstimationResult result = MissingResult(request);
  // The model on this BY group's rows.
  if (s.xbeta && s.regression_count == 0) {
    result.status = DriverStatus::kModelEnded;
    result.check = HeteroModelCheck::kXbetaWithoutMean;
    return result;
  }
  result.dependent_values = FindDependentHeteroValues(s, request.rows);

  const double start_mse = request.ols_used > 0 ? request.ols_sse / static_cast<double>(request.ols_used)
                                                : request.missing;
  if (!(std::fabs(start_mse) <= kLargestHeteroStartMse)) {
    result.findings.Add(messages::kHeteroStartMseTooLarge, start_mse);
    return EndAtStart(std::move(result));
  }
  std::vector<double> x = SetHeteroStartValues(request, s, start_mse, result);
  result.estimates = x;
  if (!std::all_of(x.begin(), x.end(), [](double v) { return std::fabs(v) <= kSquareLimit; })) {
    result.findings.Add(messages::kHeteroStartValueTooLarge);
    return EndAtStart(std::move(result));
  }

  const HeteroNoMaximum none = SearchNoMaximum(request, s, start_mse, result);
  if (EndsWithoutMaximum(request, s, none, result)) return EndAtStart(std::move(result));

  HeteroProblem problem(request, s, start_mse, std::move(x), result.dependent_values, none.shown);
  FitLikelihood(problem, request, result);
  NoteEndWithoutMaximum(request, s, none, result);
  return result;
}

}  // namespace kestrel::variance
