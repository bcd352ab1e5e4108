#include "variance/hetero_estimation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "distributions/probabilities.h"
#include "estimation/sweep_cross_products.h"
#include "kernels/packed_storage.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "module/sizes.h"
#include "optimizer/context/context_records.h"
#include "variance/garch_active_constraints.h"
#include "variance/held_parameter_covariance.h"
#include "variance/hetero_dependence.h"
#include "variance/hetero_likelihood_model.h"
#include "variance/likelihood_convergence_table.h"
#include "variance/likelihood_history_rows.h"
#include "variance/likelihood_objective.h"
#include "variance/likelihood_run_end.h"
#include "variance/likelihood_solve.h"
#include "variance/parameter_scaling.h"
#include "variance/recursion_state.h"

namespace kestrel::variance {

namespace {

constexpr double kLargestHeteroStartMse = 1e16;
constexpr double kHeteroStartEta = 1e-6;
// The relative gradient tolerance is never taken below this.
constexpr double kSmallestHeteroConverge = machine::kUnitRoundoffTimes1e2Decimal;
// The optimiser's fixed settings, as the GARCH driver has them.
constexpr double kHeteroAbsoluteObjectiveBound = -machine::kRootLargest;
constexpr double kHeteroRelativeObjectiveChange = optimizer::kDefaultFConv;
constexpr double kHeteroSecondGradientTolerance = 1e-8;
constexpr double kHeteroDfpLineSearchPrecision = 0.06;
constexpr double kHeteroBfgsLineSearchPrecision = 0.4;

template <typename... Kinds, typename... Given>
void ReportHetero(const HeteroEstimationRequest& request, CatalogueMessage<Kinds...> message,
                  Given... arguments) {
  ReportMessage(request.report, message, arguments...);
}

optimizer::OptimizerOptions HeteroOptions(const HeteroEstimationRequest& request) {
  optimizer::OptimizerOptions o;
  o.technique = request.trust_region ? optimizer::Technique::kTrustRegion
                                     : optimizer::Technique::kQuasiNewton;
  o.update = request.update;
  o.max_iterations = request.max_iterations;
  o.max_function_calls = static_cast<int>(FunctionCallLimit(request.max_iterations));
  o.min_iterations = MinimumIterations(request.max_iterations);
  o.absconv = kHeteroAbsoluteObjectiveBound;
  o.fconv = kHeteroRelativeObjectiveChange;
  o.fconv2 = 0.0;
  const double converge = request.converge > 0.0 && std::isfinite(request.converge)
                              ? request.converge
                              : kestrel_options::model_default::kConverge;
  o.gconv = std::max(converge, kSmallestHeteroConverge);
  o.absgconv = kHeteroSecondGradientTolerance;
  o.ls_precision = request.update == optimizer::UpdateKind::kDfp ? kHeteroDfpLineSearchPrecision
                                                                 : kHeteroBfgsLineSearchPrecision;
  return o;
}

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
  shape.trust_region = request.trust_region;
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

std::vector<GarchParameterState> HeteroStatesOf(int n, std::span<const optimizer::ActiveConstraint> active) {
  std::vector<GarchParameterState> states(sizes::Index(n), GarchParameterState::kFree);
  for (const optimizer::ActiveConstraint& a : active) {
    switch (a.kind) {
      case optimizer::ActiveConstraint::Kind::kLowerBound:
        states[sizes::Index(a.index)] = GarchParameterState::kAtLower;
        break;
      case optimizer::ActiveConstraint::Kind::kUpperBound:
        states[sizes::Index(a.index)] = GarchParameterState::kAtUpper;
        break;
      case optimizer::ActiveConstraint::Kind::kFixed:
        states[sizes::Index(a.index)] = GarchParameterState::kFixed;
        break;
      case optimizer::ActiveConstraint::Kind::kLinearRow:
      case optimizer::ActiveConstraint::Kind::kNonlinear:
        break;
    }
  }
  return states;
}

// The covariance of the estimates: the derivatives COVEST= needs at the
// estimates, then ComputeNonlinearCovariance with the active constraints.
NonlinearCovariance HeteroCovariance(HeteroLikelihoodModel& model, const HeteroEstimationRequest& request,
                                     std::span<const double> x, const ActiveConstraintsAtEstimates& active) {
  const int n = model.ParameterCount();
  const std::int32_t covest = request.covariance.covest_code == 0 ? covest_code::kOuterProduct
                                                                  : request.covariance.covest_code;
  const bool extension = covest >= covest_code::kFirstExtensionCode;
  const bool needs_hessian = extension || covest == covest_code::kHessian ||
                             covest == covest_code::kQuasiLikelihood;
  std::vector<double> gradient(sizes::Index(n)), opg(PackedSize(n)), hessian, scores;
  if (extension) scores.resize(static_cast<std::size_t>(model.rows().count) * sizes::Index(n + 1));
  const DerivativeResult derivatives = model.Derivatives(x, {gradient, opg, scores});
  bool failed = !derivatives.ok;
  if (!failed && needs_hessian) {
    hessian.resize(PackedSize(n));
    std::vector<double> work(3 * sizes::Index(n));
    failed = !DifferenceLikelihoodHessian(model, x, hessian, work);
  }
  NonlinearCovarianceInput in;
  in.parameter_count = n;
  in.covest = covest;
  in.singular = request.singular;
  in.derivatives_failed = failed;
  in.opg = opg;
  in.hessian = hessian;
  in.constraint_rows = active.rows;
  in.constraint_count = active.count;
  in.score_rows = scores;
  in.score_row_count = static_cast<std::int32_t>(derivatives.score_rows_written);
  in.source = nuv::kCovarianceSourceHetero;
  in.settings = request.covariance;
  in.estimator = request.covariance_estimator;
  in.request = request.covariance_request;
  return ComputeNonlinearCovariance(in, request.missing);
}

}  // namespace

NonlinearCovariance UnconstrainedHeteroCovariance(HeteroLikelihoodModel& model,
                                                  const HeteroEstimationRequest& request,
                                                  std::span<const double> x) {
  return HeteroCovariance(model, request, x, ActiveConstraintsAtEstimates{});
}

namespace {

// A start check failed: the log has said why, whatever the printing.
HeteroEstimationResult EndHeteroAtStart(HeteroEstimationResult result) {
  result.status = DriverStatus::kModelEnded;
  return result;
}

void ReportHeteroRunEnd(const HeteroEstimationRequest& request, const ConvergenceReport& report,
                        HeteroEstimationResult& result) {
  result.convergence = report;
  result.status_text = report.status_text;
  result.convergence_due = request.printing && report.reason != RunEndReason::kNone;
  ReportRunEndToLog(request.report, report, request.max_iterations, request.printing);
}

}  // namespace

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

HeteroEstimationResult EstimateHetero(const HeteroEstimationRequest& request) {
  const HeteroModelSettings s = HeteroSettingsForFit(request);
  const int n = s.ParameterCount();
  const int k = s.regression_count;
  KESTREL_ASSERT(request.start.size() == sizes::Index(k));
  HeteroEstimationResult result;
  result.log_likelihood = request.missing;
  result.criteria = {request.missing, request.missing, request.missing};
  result.lm_statistic = request.missing;
  result.lm_p_value = request.missing;
  result.call_limit = FunctionCallLimit(request.max_iterations);

  // The model on this BY group's rows.
  if (s.xbeta && k == 0) {
    result.status = DriverStatus::kModelEnded;
    result.check = HeteroModelCheck::kXbetaWithoutMean;
    return result;
  }
  result.dependent_values = FindDependentHeteroValues(s, request.rows);

  // Start checks and start values.
  const double used = static_cast<double>(request.ols_used);
  const double start_mse = request.ols_used > 0 ? request.ols_sse / used : request.missing;
  if (!(std::fabs(start_mse) <= kLargestHeteroStartMse)) {
    ReportHetero(request, messages::kHeteroStartMseTooLarge, start_mse);
    return EndHeteroAtStart(std::move(result));
  }
  std::vector<double> x(sizes::Index(n), 0.0);
  std::copy(request.start.begin(), request.start.end(), x.begin());
  x[sizes::Index(k)] = std::sqrt(start_mse);
  const int free_eta = s.CoefficientCount() - static_cast<int>(result.dependent_values.size());
  if (request.lagrange_test && free_eta > 0) {
    result.lm_df = free_eta;
    const double lm = HeteroLagrangeStatistic(s, x, request.rows, request.singular, request.missing);
    result.lm_statistic = lm;
    // A statistic of 0 or below (or none) has no p-value.
    result.lm_p_value = !IsMissingValue(lm) && lm > 0 ? ChiSquareUpperTail(lm, result.lm_df)
                                                      : request.missing;
  }
  const double eta_start = request.coefficients == HeteroCoefficients::kZero   ? 0.0
                           : request.coefficients == HeteroCoefficients::kUnit ? 1.0
                                                                               : kHeteroStartEta;
  std::fill(x.begin() + k + 1, x.end(), eta_start);
  if (request.coefficients != HeteroCoefficients::kZero &&
      request.coefficients != HeteroCoefficients::kUnit) {
    for (const int j : result.dependent_values) x[sizes::Index(k + 1 + j)] = 0.0;
  }
  const std::size_t given = std::min(request.initial.size(), sizes::Index(n));
  std::copy_n(request.initial.begin(), given, x.begin());
  result.estimates = x;
  for (const double v : x) {
    if (!(std::fabs(v) <= kSquareLimit)) {
      ReportHetero(request, messages::kHeteroStartValueTooLarge);
      return EndHeteroAtStart(std::move(result));
    }
  }

  // The problem and the run.
  const VarianceModelShape shape = HeteroShape(request);
  const VarianceConstraintSet set = HeteroConstraintSet(request, result.dependent_values);
  HeteroLikelihoodModel model(s, request.rows);
  const std::vector<double> scales = HeteroParameterScales(s, start_mse);
  ScaledLikelihoodModel scaled_model(model, scales);
  LikelihoodObjective objective(scaled_model);
  const VarianceConstraintSet scaled_set = ScaleConstraintSet(set, scales);
  std::vector<double> z(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) z[i] = x[i] / scales[i];
  LikelihoodHistoryRows history_rows(request.history, scales, request.missing);
  optimizer::OptimizerRequest run;
  run.problem.start = z;
  run.problem.linear = scaled_set.AsLinearConstraintSet();
  run.problem.functions = &objective;
  run.options = HeteroOptions(request);
  run.start_values_given = !request.initial.empty();
  run.clock = request.clock;
  run.tables = request.tables;
  run.report = request.report;
  if (request.history != nullptr) run.observer = &history_rows;
  run.display_scales = scales;
  LikelihoodSolve solve = SolveLikelihood(run, request.engine, request.max_iterations, result.call_limit);
  if (solve.own_optimiser_replaced_engine)
    ReportHetero(request, messages::kEngineStoppedShortOwnOptimiserUsed);
  optimizer::OptimizerOutcome outcome = std::move(solve.outcome);
  UnscaleOutcome(scales, outcome);

  result.termination = outcome.termination;
  result.iterations = outcome.counts.iterations;
  result.gradient_calls = outcome.counts.gradient_calls;
  if (!outcome.solution.empty()) result.estimates = outcome.solution;
  if (!outcome.removed_rows.consistent) {
    result.status = DriverStatus::kConstraintsNotInstalled;
    result.status_text = OutestStatus::kFailed;
    return result;
  }

  // The final evaluation at the point the run left: the residual
  // statistics, and whether a failed run's point can stand.
  x = result.estimates;
  const HeteroLikelihoodResult final_pass = model.FinalEvaluation(x);
  LikelihoodRunEnd end = RunEndOf(outcome, request.max_iterations, result.call_limit, solve.engine);
  end.point_usable = RunLeftUsablePoint(outcome, final_pass.ok, final_pass.log_likelihood);
  const ConvergenceReport report = ReportLikelihoodRunEnd(end);
  ReportHeteroRunEnd(request, report, result);
  result.limit_reached = report.limit_reached;
  result.ended_short = report.ended_short;
  if (!report.estimates_stand) {
    result.status = DriverStatus::kRunFailed;
    return result;
  }
  result.estimates_stand = true;

  result.statistics = final_pass.statistics;
  result.log_likelihood = LogLikelihoodAtEstimates(final_pass.ok, final_pass.log_likelihood, outcome,
                                                   request.missing);

  // Active constraints and the covariance.
  const ActiveConstraintsAtEstimates active = FindActiveConstraints(shape, set, outcome, x, request.missing);
  result.active = active.active;
  result.active_count = active.count;
  result.parameter_state = HeteroStatesOf(n, result.active);
  NonlinearCovariance covariance = HeteroCovariance(model, request, x, active);
  result.covariance = std::move(covariance.covariance);
  result.covariance_computed = covariance.status == NonlinearCovarianceStatus::kOk;
  result.covariance_parameter_status = std::move(covariance.parameter_status);
  result.df_parameters = covariance.df_parameters;
  if (result.covariance_computed && !ConvergedRunEnd(report))
    ReportHetero(request, messages::kCovarianceNotAtMaximum);
  switch (covariance.status) {
    case NonlinearCovarianceStatus::kOk:
      break;
    case NonlinearCovarianceStatus::kExtensionFailed:
    case NonlinearCovarianceStatus::kNoScoreRows:
      ReportHetero(request, messages::kCovarianceUnavailable);
      [[fallthrough]];
    case NonlinearCovarianceStatus::kDerivativesFailed:
      // The estimates and the likelihood stand, their standard errors do not.
    case NonlinearCovarianceStatus::kNotInvertible:
      ReportHetero(request, messages::kCovarianceMissing);
      result.df_parameters = n - active.count;
      result.ended_short = true;
      break;
  }
  if (result.covariance_computed) ClearHeldParameterRows(result.parameter_state, result.covariance);
  result.criteria = ComputeInformationCriteria(-result.log_likelihood, result.statistics.used,
                                               result.df_parameters);
  for (double* c : {&result.criteria.aic, &result.criteria.sbc, &result.criteria.hqc}) {
    if (IsMissingValue(*c)) *c = request.missing;
  }
  result.status = DriverStatus::kEstimatesStand;
  return result;
}

}  // namespace kestrel::variance
