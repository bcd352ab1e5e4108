#include "variance/garch_estimation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "interface/kestrel_options.h"
#include "kernels/packed_storage.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "module/sizes.h"
#include "optimizer/context/context_records.h"
#include "optimizer/entry/optimizer_engine.h"
#include "variance/garch_active_constraints.h"
#include "variance/garch_covariance_step.h"
#include "variance/garch_likelihood_model.h"
#include "variance/garch_model_shape.h"
#include "variance/held_parameter_covariance.h"
#include "variance/hetero_dependence.h"
#include "variance/likelihood_convergence_table.h"
#include "variance/likelihood_history_rows.h"
#include "variance/likelihood_objective.h"
#include "variance/likelihood_run_end.h"
#include "variance/likelihood_solve.h"
#include "variance/parameter_scaling.h"
#include "variance/presample.h"
#include "variance/recursion_state.h"
#include "variance/variance_start_values.h"

namespace kestrel::variance {

namespace {

// A preliminary mean squared error beyond this cannot start the likelihood.
constexpr double kLargestStartMse = 1e16;
// The optimiser's fixed settings for these problems.
constexpr double kAbsoluteObjectiveBound = -machine::kRootLargest;
constexpr double kRelativeObjectiveChange = optimizer::kDefaultFConv;
constexpr double kSecondGradientTolerance = 1e-8;
constexpr double kConstraintMeasureTolerance = 1e-6;
constexpr double kDfpLineSearchPrecision = 0.06;
constexpr double kBfgsLineSearchPrecision = 0.4;

// EGARCH's |z| and PGARCH's power of |e| put kinks in the likelihood, where
// fits on the data have shown more than one maximum.
LikelihoodShape ShapeOf(const VarianceModelSettings& settings) {
  return settings.type == VarianceModelType::kEgarch || settings.type == VarianceModelType::kPgarch
             ? LikelihoodShape::kKinked
             : LikelihoodShape::kSmooth;
}

// Rows with the response and every regressor present.
std::int64_t CompleteRows(const VarianceModelSettings& settings, const VarianceRows& rows) {
  const std::int32_t length = settings.regression_count + 1;
  std::int64_t count = 0;
  for (std::int64_t t = 0; t < rows.count; ++t) {
    const std::span<const double> row = rows.Row(t, length);
    count += std::none_of(row.begin(), row.end(), [](double v) { return std::isnan(v); }) ? 1 : 0;
  }
  return count;
}

// A start check failed with an error in the log, whatever the printing.
GarchEstimationResult EndWithError(GarchEstimationResult result) {
  result.status = DriverStatus::kModelEnded;
  return result;
}

// The start checks that end the model with a note (printing on) or a log
// message.
enum class GarchStartCheck { kStartMseTooLarge, kStartValueTooLarge };

// The start check failed: a note with printing on, else the log message.
GarchEstimationResult EndAtStart(const GarchEstimationRequest& request, GarchEstimationResult result,
                                 GarchStartCheck check, double value) {
  result.status = DriverStatus::kModelEnded;
  result.log_likelihood = request.missing;
  const bool mse = check == GarchStartCheck::kStartMseTooLarge;
  if (request.printing) {
    result.note_message = mse ? messages::kGarchStartMseNote : messages::kGarchStartValueNote;
  } else if (mse) {
    ReportMessage(request.report, messages::kGarchStartMseTooLarge, value);
  } else {
    ReportMessage(request.report, messages::kLikelihoodNotMaximized);
  }
  return result;
}

optimizer::OptimizerOptions OptionsFor(const GarchEstimationRequest& request, bool constraint_measure) {
  optimizer::OptimizerOptions o;
  o.technique = request.technique == GarchTechnique::kTrustRegion ? optimizer::Technique::kTrustRegion
                                                                  : optimizer::Technique::kQuasiNewton;
  o.update = request.update;
  o.max_iterations = request.max_iterations;
  o.max_function_calls = static_cast<int>(FunctionCallLimit(request.max_iterations));
  o.min_iterations = MinimumIterations(request.max_iterations);
  o.absconv = kAbsoluteObjectiveBound;
  o.fconv = kRelativeObjectiveChange;
  o.fconv2 = constraint_measure ? kConstraintMeasureTolerance : 0.0;
  o.gconv = request.converge > 0.0 && std::isfinite(request.converge)
                ? request.converge
                : kestrel_options::model_default::kConverge;
  o.absgconv = kSecondGradientTolerance;
  o.technique_trace = request.constraint_trace;
  o.ls_precision = request.update == optimizer::UpdateKind::kDfp ? kDfpLineSearchPrecision
                                                                 : kBfgsLineSearchPrecision;
  return o;
}

// The run's end as the tables and the log report it.
void ReportRunEnd(const GarchEstimationRequest& request, const ConvergenceReport& report,
                  GarchEstimationResult& result) {
  result.convergence = report;
  result.status_text = report.status_text;
  result.convergence_due = request.printing && report.reason != RunEndReason::kNone;
  ReportRunEndToLog(request.report, report, request.max_iterations, request.printing);
}

std::vector<GarchParameterState> StatesOf(int n, std::span<const optimizer::ActiveConstraint> active) {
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

// The HETERO values the variance's constant (ARCH0) leaves no coefficient
// of their own, over the rows with the regressors and the response present,
// each missing HETERO value read as the value the recursion puts in its
// place. COEF=ZERO and UNIT hold every coefficient already: none is free.
std::vector<int> DependentHeteroValuesOf(const VarianceModelSettings& settings, const VarianceRows& rows,
                                         HeteroCoefficients coefficients) {
  if (coefficients == HeteroCoefficients::kZero || coefficients == HeteroCoefficients::kUnit) return {};
  HeteroValueColumns columns;
  columns.row_length = settings.RowLength();
  columns.first_value = settings.regression_count + 1;
  columns.count = settings.hetero_count;
  columns.required = settings.regression_count + 1;
  columns.replacements = settings.hetero_replacements;
  columns.constant = settings.variance_constant;
  return FindDependentHeteroColumns(rows, columns);
}

// The restrictions with one equation eta_j = 0 for each dependent HETERO
// value; the rows own the coefficients the relations view.
struct RestrictionsWithHeldValues {
  std::vector<std::vector<double>> rows;
  std::vector<RestrictionRelation> relations;
};

RestrictionsWithHeldValues HoldDependentHeteroValues(std::span<const RestrictionRelation> restrictions,
                                                     std::span<const int> dependent, int n,
                                                     int first_hetero) {
  RestrictionsWithHeldValues out;
  out.relations.assign(restrictions.begin(), restrictions.end());
  for (const int j : dependent) {
    std::vector<double> row(sizes::Index(n), 0.0);
    row[sizes::Index(first_hetero + j)] = 1.0;
    out.rows.push_back(std::move(row));
  }
  for (const std::vector<double>& row : out.rows) out.relations.push_back({row, RelationKind::kEqual, 0.0});
  return out;
}

// The statistics of estimates that stand: the unconditional variance and
// the information criteria.
void FinishGarchStatistics(const VarianceModelSettings& settings, std::span<const double> x, double missing,
                           GarchEstimationResult& result) {
  result.unconditional_variance = UnconditionalVariance(settings, x);
  if (IsMissingValue(result.unconditional_variance)) result.unconditional_variance = missing;
  result.criteria = ComputeInformationCriteria(-result.log_likelihood, result.statistics.used,
                                               result.df_parameters);
  result.status = DriverStatus::kEstimatesStand;
}

}  // namespace

GarchEstimationResult EstimateGarch(const GarchEstimationRequest& request) {
  GarchEstimationResult result;
  result.log_likelihood = request.missing;
  result.skewness = request.missing;
  result.kurtosis = request.missing;
  result.unconditional_variance = request.missing;
  result.startup_values = {request.missing, request.missing};
  result.criteria = {request.missing, request.missing, request.missing};

  VarianceModelSettings settings = request.settings;
  const bool trust_region = request.technique == GarchTechnique::kTrustRegion;
  settings.trust_region = trust_region;
  result.layout = ParameterLayout::For(settings);
  const int n = result.layout.count;
  const int preliminary = settings.regression_count + settings.ArCount();
  KESTREL_ASSERT(request.start.size() == sizes::Index(preliminary));
  result.call_limit = FunctionCallLimit(request.max_iterations);

  // Start checks and start values.
  if (!(std::fabs(request.start_mse) <= kLargestStartMse))
    return EndAtStart(request, std::move(result), GarchStartCheck::kStartMseTooLarge, request.start_mse);
  if (request.start_mse == 0.0) {
    ReportMessage(request.report, messages::kStartResidualsZero);
    return EndWithError(std::move(result));
  }
  if (!(std::fabs(request.start_mse) >= kSmallestVariance &&
        std::fabs(request.start_mse) <= kLargestVariance)) {
    ReportMessage(request.report, messages::kStartMseOutOfRange, request.start_mse);
    return EndWithError(std::move(result));
  }
  if (const std::int64_t complete = CompleteRows(settings, request.rows); complete <= n) {
    ReportMessage(request.report, messages::kTooFewObservationsForGarch, static_cast<int>(complete), n);
    return EndWithError(std::move(result));
  }
  const VarianceModelShape shape = ShapeOfSettings(settings, request.hetero_coefficients, trust_region);
  std::vector<double> x(sizes::Index(n), 0.0);
  std::copy(request.start.begin(), request.start.end(), x.begin());
  StartValueRequest starts;
  starts.saved_mse = request.start_mse;
  starts.initial = request.initial;
  starts.startup = request.startup_form == StartupForm::kInitTwo && settings.GarchCount() == 0
                       ? StartupForm::kInitOne
                       : request.startup_form;
  const StartValueOutcome start = SetVarianceStartValues(shape, starts, x, request.missing);
  result.startup_option_dropped = start.startup_dropped;
  if (start.startup_values_given) {
    settings.startup = StartupKind::kInitialValues;
    settings.initial_arch_value = start.startup_values[0];
    settings.initial_variance = start.startup_values[1];
  } else if (settings.startup == StartupKind::kInitialValues) {
    settings.startup = StartupKind::kMse;
  }
  // A dependent HETERO value starts at the 0 it is held at (unless
  // INITIAL= gave its start).
  result.dependent_hetero = DependentHeteroValuesOf(settings, request.rows, request.hetero_coefficients);
  for (const int j : result.dependent_hetero) {
    const int position = result.layout.hetero + j;
    if (position >= start.initial_used) x[sizes::Index(position)] = 0.0;
  }
  result.estimates = x;
  if (start.unusable_position >= 0) {
    return EndAtStart(request, std::move(result), GarchStartCheck::kStartValueTooLarge,
                      x[sizes::Index(start.unusable_position)]);
  }

  // The problem.
  const RestrictionsWithHeldValues restrictions = HoldDependentHeteroValues(
      request.restrictions, result.dependent_hetero, n, result.layout.hetero);
  const VarianceConstraintSet set = BuildVarianceConstraintSet(shape, restrictions.relations);
  GarchLikelihoodModel model(settings, request.rows);
  ArchWeightLikelihoodConstraints weights(shape, set.weights);
  // The optimiser works in the units of the data (parameter_scaling.h).
  const std::vector<double> scales = LikelihoodParameterScales(settings, request.start_mse);
  ScaledLikelihoodModel scaled_model(model, scales);
  ScaledLikelihoodConstraints scaled_weights(weights, scales);
  LikelihoodObjective objective(scaled_model, set.weights_enforced ? &scaled_weights : nullptr);
  const VarianceConstraintSet scaled_set = ScaleConstraintSet(set, scales);
  std::vector<double> z(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) z[i] = x[i] / scales[i];
  // The history shows the recursion's start-up values at each row's
  // parameters (the pre-sample windows the likelihood starts from).
  const ParameterLayout& layout = result.layout;
  RecursionState startup_state;
  startup_state.Size(settings);
  LikelihoodHistoryRows history_rows(
      request.history, scales, request.missing,
      [&settings, &layout, &startup_state](std::span<const double> at) {
        const PresampleOutcome start_up = StartRecursion(
            settings, VarianceParameters::Read(settings, layout, at), startup_state);
        return std::array<double, 2>{start_up.first, start_up.second};
      },
      !result.startup_option_dropped);
  optimizer::OptimizerRequest run;
  run.problem.start = z;
  run.problem.linear = scaled_set.AsLinearConstraintSet();
  run.problem.nonlinear_count = set.weights_enforced ? set.weights.count : 0;
  run.problem.functions = &objective;
  run.options = OptionsFor(request, set.weights_enforced || set.weights.exists);
  run.start_values_given = !request.initial.empty();
  run.clock = request.clock;
  run.tables = request.tables;
  run.report = request.report;
  if (request.history != nullptr) run.observer = &history_rows;
  run.display_scales = scales;
  LikelihoodSolve solve = SolveLikelihood(run, request.engine, request.max_iterations, result.call_limit,
                                          ShapeOf(settings), preliminary);
  if (solve.own_optimiser_replaced_engine)
    ReportMessage(request.report, messages::kEngineStoppedShortOwnOptimiserUsed);
  if (solve.own_optimiser_found_higher_maximum || solve.second_run_found_higher_maximum)
    ReportMessage(request.report,
                  solve.second_run_found_higher_maximum ? messages::kOwnOptimiserSecondRunHigherMaximum
                                                        : messages::kEngineLowerMaximumOwnOptimiserUsed,
                  solve.lower_log_likelihood, solve.higher_log_likelihood);
  result.constraint_trace_written = solve.technique_traced;
  optimizer::OptimizerOutcome outcome = std::move(solve.outcome);
  UnscaleOutcome(scales, outcome);

  result.termination = outcome.termination;
  result.iterations = outcome.counts.iterations;
  result.function_calls = outcome.counts.function_calls;
  result.gradient_calls = outcome.counts.gradient_calls;
  result.elapsed_seconds = outcome.elapsed_seconds;
  if (!outcome.solution.empty()) result.estimates = outcome.solution;
  if (!outcome.removed_rows.consistent) {
    result.status = DriverStatus::kConstraintsNotInstalled;
    result.status_text = OutestStatus::kFailed;
    return result;
  }

  // The final evaluation at the point the run left: the residual
  // statistics, and whether a failed run's point can stand.
  x = result.estimates;
  const LikelihoodResult final_pass = model.FinalEvaluation(x);
  LikelihoodRunEnd end = RunEndOf(outcome, request.max_iterations, result.call_limit, solve.engine);
  end.point_usable = RunLeftUsablePoint(outcome, final_pass.ok, final_pass.log_likelihood);
  const ConvergenceReport report = ReportLikelihoodRunEnd(end);
  ReportRunEnd(request, report, result);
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
  if (final_pass.ok) {
    result.skewness = final_pass.statistics.skewness;
    result.kurtosis = final_pass.statistics.kurtosis;
  }
  result.startup_values = {final_pass.startup.first, final_pass.startup.second};

  // Active constraints.
  const ActiveConstraintsAtEstimates active = FindActiveConstraints(shape, set, outcome, x, request.missing);
  if (!active.ok) {
    // The ARCH(infinity) weights cannot be formed at the estimates (an
    // engine that was not held to them stopped where the GARCH polynomial
    // has complex roots): which of them bind is unknown, and so is the
    // covariance; the estimates and the likelihood stand without it.
    ReportMessage(request.report, messages::kCovarianceMissing);
    result.covariance.assign(PackedSize(n), request.missing);
    result.covariance_parameter_status.assign(sizes::Index(n), '1');
    result.parameter_state = StatesOf(n, {});
    result.df_parameters = n;
    result.ended_short = true;
    FinishGarchStatistics(settings, x, request.missing, result);
    return result;
  }
  result.active = active.active;
  result.active_count = active.count;
  result.parameter_state = StatesOf(n, result.active);

  // Covariance.
  GarchCovarianceInput cov;
  cov.estimates = x;
  cov.covest = request.covariance.covest_code;
  cov.singular = request.singular;
  cov.constraint_rows = active.rows;
  cov.constraint_count = active.count;
  if (!result.limit_reached && !trust_region && !outcome.quasi_newton_factor.empty()) {
    cov.factor.packed = outcome.quasi_newton_factor;
    cov.factor.diagonal_holds_d = outcome.factor_diagonal_holds_d;
    cov.factor.updates = outcome.counts.updates;
    cov.factor.own_optimizer = true;
  }
  cov.settings = request.covariance;
  cov.estimator = request.covariance_estimator;
  cov.request = request.covariance_request;
  NonlinearCovariance covariance = ComputeGarchCovariance(model, cov, request.missing);
  result.covariance = std::move(covariance.covariance);
  result.covariance_computed = covariance.status == NonlinearCovarianceStatus::kOk;
  result.covariance_parameter_status = std::move(covariance.parameter_status);
  result.df_parameters = covariance.df_parameters;
  if (result.covariance_computed) ClearHeldParameterRows(result.parameter_state, result.covariance);
  if (covariance.weak_approximation) ReportMessage(request.report, messages::kWeakApproximation);
  if (result.covariance_computed && !ConvergedRunEnd(report))
    ReportMessage(request.report, messages::kCovarianceNotAtMaximum);
  switch (covariance.status) {
    case NonlinearCovarianceStatus::kOk:
      break;
    case NonlinearCovarianceStatus::kExtensionFailed:
    case NonlinearCovarianceStatus::kNoScoreRows:
      ReportMessage(request.report, messages::kCovarianceUnavailable);
      [[fallthrough]];
    case NonlinearCovarianceStatus::kDerivativesFailed:
      // The derivatives fail at the estimates (an EGARCH point stopped
      // short, where a difference step leaves the variance's range): the
      // estimates and the likelihood stand, their standard errors do not.
    case NonlinearCovarianceStatus::kNotInvertible:
      ReportMessage(request.report, messages::kCovarianceMissing);
      result.df_parameters = n - active.count;
      result.ended_short = true;
      break;
  }

  FinishGarchStatistics(settings, x, request.missing, result);
  return result;
}

}  // namespace kestrel::variance
