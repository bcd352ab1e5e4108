#include "variance/likelihood_fit_driver.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "kernels/packed_storage.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "module/sizes.h"
#include "variance/held_parameter_covariance.h"
#include "variance/likelihood_convergence_table.h"
#include "variance/likelihood_history_rows.h"
#include "variance/likelihood_run_end.h"
#include "variance/negative_variance_rows.h"
#include "variance/parameter_scaling.h"
#include "variance/power_term_checks.h"
#include "variance/second_starts.h"

namespace kestrel::variance {

namespace {

// The optimiser's fixed settings for these problems.
constexpr double kAbsoluteObjectiveBound = -machine::kRootLargest;
constexpr double kRelativeObjectiveChange = optimizer::kDefaultFConv;
constexpr double kSecondGradientTolerance = 1e-8;
constexpr double kConstraintMeasureTolerance = 1e-6;
constexpr double kDfpLineSearchPrecision = 0.06;
constexpr double kBfgsLineSearchPrecision = 0.4;

optimizer::OptimizerOptions OptionsFor(const LikelihoodFitRequest& request,
                                       const LikelihoodProblemData& data) {
  // Under the ARCH(infinity) weights (enforced or only checked) the run
  // also stops on a small change in the constraint measure.
  const bool constraint_measure = data.constraints.weights_enforced || data.constraints.weights.exists;
  KESTREL_ASSERT(UnusableFitSetting(request).empty());
  optimizer::OptimizerOptions o;
  o.technique = data.shape.trust_region ? optimizer::Technique::kTrustRegion
                                        : optimizer::Technique::kQuasiNewton;
  o.update = request.update;
  o.max_iterations = request.max_iterations;
  o.max_function_calls = static_cast<int>(FunctionCallLimit(request.max_iterations));
  o.min_iterations = MinimumIterations(request.max_iterations);
  o.absconv = kAbsoluteObjectiveBound;
  o.fconv = kRelativeObjectiveChange;
  o.fconv2 = constraint_measure ? kConstraintMeasureTolerance : 0.0;
  o.gconv = std::max(request.converge, data.smallest_converge);
  o.absgconv = kSecondGradientTolerance;
  o.technique_trace = request.constraint_trace;
  // A GCONV stop reads the quasi-Newton matrix, which in the flat valleys
  // between the terms of a variance model with several ARCH or GARCH lags
  // can be far from the Hessian: such a model's stop is checked against
  // the Hessian (a saddle point of QGARCH(3,1) ended "converged" 4 below
  // the QGARCH(2,1) fit it contains). A model with one lag of each pays no
  // Hessian a stop.
  o.confirm_stop_by_curvature = data.shape.lags.arch_lags.size() > 1 || data.shape.lags.garch_lags.size() > 1;
  o.ls_precision = request.update == optimizer::UpdateKind::kDfp ? kDfpLineSearchPrecision
                                                                 : kBfgsLineSearchPrecision;
  return o;
}

// The run over z with the weights the optimiser is not given as nonlinear
// constraints (likelihood_solve.h): the request, and the objective and
// constraints it points at. Empty when there are no such weights.
class WeightEnforcingRun {
 public:
  WeightEnforcingRun(LikelihoodConstraints* unenforced, ScaledLikelihoodModel& scaled_model,
                     const ParameterScaling& scaling, const optimizer::OptimizerRequest& run) {
    if (unenforced == nullptr) return;
    constraints_.emplace(*unenforced, scaling);
    objective_.emplace(scaled_model, &*constraints_);
    request_ = run;
    request_->problem.functions = &*objective_;
    request_->problem.nonlinear_count = unenforced->Count();
  }
  // The request points into this object.
  WeightEnforcingRun(const WeightEnforcingRun&) = delete;
  WeightEnforcingRun& operator=(const WeightEnforcingRun&) = delete;

  const optimizer::OptimizerRequest* Request() const { return request_ ? &*request_ : nullptr; }

 private:
  std::optional<ScaledLikelihoodConstraints> constraints_;
  std::optional<LikelihoodObjective> objective_;
  std::optional<optimizer::OptimizerRequest> request_;
};

// The run over z (x = x(z)), on the path the request chose; its outcome
// back in the data's units.
LikelihoodSolve SolveInDataUnits(LikelihoodProblem& problem, const LikelihoodFitRequest& request,
                                 double call_limit) {
  const LikelihoodProblemData& data = problem.Data();
  const ParameterScaling& scaling = data.scaling;
  ScaledLikelihoodModel scaled_model(problem.Model(), scaling);
  LikelihoodConstraints* const enforced = problem.EnforcedConstraints();
  std::optional<ScaledLikelihoodConstraints> scaled_constraints;
  if (enforced != nullptr) scaled_constraints.emplace(*enforced, scaling);
  LikelihoodObjective objective(scaled_model, scaled_constraints ? &*scaled_constraints : nullptr);
  const VarianceConstraintSet scaled_set = ScaleConstraintSet(data.constraints, scaling.FixedScales());
  const std::vector<double> z = scaling.ToScaled(data.start);
  LikelihoodHistoryRows history_rows(request.history, scaling, request.missing, data.history_startup,
                                     data.history_startup_kept);
  optimizer::OptimizerRequest run;
  run.problem.start = z;
  run.problem.linear = scaled_set.AsLinearConstraintSet();
  run.problem.nonlinear_count = enforced != nullptr ? enforced->Count() : 0;
  run.problem.functions = &objective;
  run.options = OptionsFor(request, data);
  run.start_values_given = !request.initial.empty();
  run.no_minimum_shown = data.no_maximum_shown;
  run.clock = request.clock;
  run.tables = request.tables;
  run.preparation_findings = request.preparation_findings;
  if (request.history != nullptr) run.observer = &history_rows;
  run.display_scales = scaling.FixedScales();
  run.display_link = scaling.DisplayLink();
  WeightEnforcingRun enforcing(problem.UnenforcedConstraints(), scaled_model, scaling, run);
  SecondStartRequest second_starts;
  second_starts.layout = SecondStartLayoutOf(data.shape);
  LikelihoodSolve solve = SolveLikelihood(run, request.engine, request.max_iterations, call_limit,
                                          data.smoothness, data.mean_count, enforcing.Request(),
                                          &second_starts);
  UnscaleOutcome(scaling, solve.outcome);
  return solve;
}

// The name of the limit an end stopped at, as the grid search's notes
// after such an end give it.
MessageText LimitNamed(RunEndReason limit) {
  const std::string_view named = limit == RunEndReason::kCallLimit ? "function-call" : "iteration";
  return MessageText{static_cast<int>(named.size()), named.data()};
}

// The grid search after an end at a limit reached a clearly higher point
// without converging: the end stays, and the note follows the run end's
// own message (the limit first, then the higher point known).
void ReportHigherPointAfterLimit(const LikelihoodSolve& solve, LikelihoodFitResult& result) {
  if (solve.grid_after_limit == RunEndReason::kNone || !solve.grid_start_unconverged) return;
  const LikelihoodSolve::SecondStartLikelihoods& l = solve.grid_log_likelihoods;
  result.findings.Add(messages::kGridStartAfterLimitHigherUnconverged, LimitNamed(solve.grid_after_limit),
                      l.set_aside, l.nested, l.taken);
}

// What the log says of the path the solve took.
void ReportSolvePath(const LikelihoodSolve& solve, LikelihoodFitResult& result) {
  if (solve.own_optimiser_replaced_engine) result.findings.Add(messages::kEngineStoppedShortOwnOptimiserUsed);
  if (solve.own_optimiser_higher_unconverged)
    result.findings.Add(solve.own_optimiser_only_slightly_higher
                            ? messages::kEngineUnconvergedOwnOptimiserSlightlyHigher
                            : messages::kEngineUnconvergedOwnOptimiserHigher,
                        solve.lower_log_likelihood, solve.higher_log_likelihood);
  if (solve.own_optimiser_matched_engine)
    result.findings.Add(messages::kEngineStoppedShortSameMaximum, solve.higher_log_likelihood,
                        solve.lower_log_likelihood);
  if (solve.weights_run_found_higher_maximum)
    result.findings.Add(messages::kWeightsEnforcedRunHigherMaximum, solve.lower_log_likelihood,
                        solve.higher_log_likelihood);
  if (solve.own_optimiser_found_higher_maximum || solve.second_run_found_higher_maximum)
    result.findings.Add(solve.second_run_found_higher_maximum ? messages::kOwnOptimiserSecondRunHigherMaximum
                                                              : messages::kEngineLowerMaximumOwnOptimiserUsed,
                        solve.lower_log_likelihood, solve.higher_log_likelihood);
  if (solve.start_moved_onto_constraints) result.findings.Add(messages::kStartMovedOntoConstraints);
  // The second starts come last (likelihood_solve.h): their notes too.
  if (solve.nested_start_found_higher_maximum) {
    const LikelihoodSolve::SecondStartLikelihoods& l = solve.nested_log_likelihoods;
    result.findings.Add(messages::kNestedStartHigherMaximum, l.set_aside, l.nested, l.taken);
  }
  if (solve.start_off_bound_found_higher_maximum) {
    const LikelihoodSolve::SecondStartLikelihoods& l = solve.off_bound_log_likelihoods;
    if (solve.end_near_bound) {
      result.findings.Add(messages::kStartNearBoundHigherMaximum, l.set_aside, kNearZeroBoundGap, l.taken);
    } else {
      result.findings.Add(messages::kStartOffBoundHigherMaximum, l.set_aside, l.taken);
    }
  }
  if (solve.grid_start_found_higher_maximum) {
    const LikelihoodSolve::SecondStartLikelihoods& l = solve.grid_log_likelihoods;
    if (solve.grid_after_limit != RunEndReason::kNone) {
      result.findings.Add(messages::kGridStartAfterLimitHigherMaximum, LimitNamed(solve.grid_after_limit),
                          l.set_aside, l.nested, l.taken);
    } else {
      result.findings.Add(solve.grid_note, l.set_aside, l.nested, l.taken);
    }
  }
  if (solve.power_edge_found_higher_maximum) {
    const LikelihoodSolve::SecondStartLikelihoods& l = solve.power_edge_log_likelihoods;
    result.findings.Add(messages::kPowerEdgeHeldHigherMaximum, l.set_aside, l.nested, l.taken);
  }
  if (solve.power_edge_led_inside) {
    const LikelihoodSolve::SecondStartLikelihoods& l = solve.power_edge_inside_log_likelihoods;
    result.findings.Add(messages::kPowerEdgeHeldLedInside, l.set_aside, l.nested, l.taken);
  }
  if (solve.second_start_higher_unconverged) {
    const LikelihoodSolve::SecondStartLikelihoods& l = solve.unconverged_log_likelihoods;
    result.findings.Add(messages::kSecondStartHigherUnconverged, l.set_aside, l.taken);
    result.higher_point_known = true;
    result.higher_point_log_likelihood = l.taken;
  }
}

void KeepRunCounts(const optimizer::OptimizerOutcome& outcome, LikelihoodFitResult& result) {
  result.termination = outcome.termination;
  result.iterations = outcome.counts.iterations;
  result.function_calls = outcome.counts.function_calls;
  result.gradient_calls = outcome.counts.gradient_calls;
  result.elapsed_seconds = outcome.elapsed_seconds;
  if (!outcome.solution.empty()) result.estimates = outcome.solution;
}

// The run's end as the tables and the log report it.
ConvergenceReport ReportRunEnd(const LikelihoodFitRequest& request, const LikelihoodSolve& solve,
                               const FinalLikelihoodPass& final_pass, LikelihoodFitResult& result) {
  LikelihoodRunEnd end = RunEndOf(solve.outcome, request.max_iterations, result.call_limit, solve.engine,
                                  solve.time_limit);
  end.point_usable = RunLeftUsablePoint(solve.outcome, final_pass.ok, final_pass.log_likelihood);
  end.likelihood_at_point = final_pass.ok && !IsNonFinite(final_pass.log_likelihood);
  const ConvergenceReport report = ReportLikelihoodRunEnd(end);
  result.convergence = report;
  result.status_text = report.status_text;
  result.convergence_due = request.printing && report.reason != RunEndReason::kNone;
  AddRunEndFinding(result.findings, report, request.max_iterations, request.printing);
  result.limit_reached = report.limit_reached;
  result.ended_short = report.ended_short;
  return report;
}

// The estimates and the likelihood stand without standard errors: the
// parameter count for degrees of freedom is `df`.
void StandWithoutCovariance(int df, LikelihoodFitResult& result) {
  result.findings.Add(messages::kCovarianceMissing);
  result.df_parameters = df;
  result.ended_short = true;
}

// The ARCH(infinity) weights cannot be formed at the estimates (an engine
// that was not held to them stopped where the GARCH polynomial has complex
// roots): which of them bind is unknown, and so is the covariance.
void LeaveCovarianceUnknown(const LikelihoodFitRequest& request, int n, LikelihoodFitResult& result) {
  result.covariance.assign(PackedSize(n), request.missing);
  result.covariance_parameter_status.assign(sizes::Index(n), '1');
  result.parameter_state = ParameterStatesOf(n, {});
  StandWithoutCovariance(n, result);
}

void KeepCovariance(const LikelihoodFitRequest& request, const ConvergenceReport& report,
                    NonlinearCovariance covariance, int n, int active_count, LikelihoodFitResult& result) {
  result.covariance = std::move(covariance.covariance);
  result.covariance_computed = covariance.status == NonlinearCovarianceStatus::kOk;
  result.covariance_parameter_status = std::move(covariance.parameter_status);
  result.df_parameters = covariance.df_parameters;
  result.kinks = std::move(covariance.kinks);
  if (result.covariance_computed) {
    ClearHeldParameterRows(result.parameter_state, result.covariance);
    const std::vector<int> rows = MissNegativeVarianceRows(
        result.parameter_state, result.covariance_parameter_status, result.covariance, request.missing);
    if (!rows.empty()) {
      result.findings.Add(messages::kNegativeVarianceNoStandardError, static_cast<int>(rows.size()));
      result.ended_short = true;
    }
  }
  if (covariance.weak_approximation) result.findings.Add(messages::kWeakApproximation);
  if (result.covariance_computed && !ConvergedRunEnd(report))
    result.findings.Add(messages::kCovarianceNotAtMaximum);
  switch (covariance.status) {
    case NonlinearCovarianceStatus::kOk:
      break;
    case NonlinearCovarianceStatus::kExtensionFailed:
    case NonlinearCovarianceStatus::kNoScoreRows:
      result.findings.Add(messages::kCovarianceUnavailable);
      [[fallthrough]];
    case NonlinearCovarianceStatus::kDerivativesFailed:
      // The derivatives fail at the estimates (an EGARCH point stopped
      // short, where a difference step leaves the variance's range): the
      // estimates and the likelihood stand, their standard errors do not.
    case NonlinearCovarianceStatus::kNotInvertible:
      StandWithoutCovariance(n - active_count, result);
      break;
  }
}

// The active constraints at the estimates, then the covariance under them.
void CovarianceAtEstimates(LikelihoodProblem& problem, const LikelihoodFitRequest& request,
                           const LikelihoodSolve& solve, const ConvergenceReport& report,
                           std::span<const double> x, LikelihoodFitResult& result) {
  const int n = problem.Model().ParameterCount();
  const LikelihoodProblemData& data = problem.Data();
  const ActiveConstraintsAtEstimates active = FindActiveConstraints(data.shape, data.constraints,
                                                                    solve.outcome, x, request.missing);
  if (!active.ok) {
    LeaveCovarianceUnknown(request, n, result);
    return;
  }
  result.active = active.active;
  result.active_count = active.count;
  result.parameter_state = ParameterStatesOf(n, result.active);
  const LikelihoodCovarianceInput input = CovarianceInputOf(request, x, active.rows, active.count);
  KeepCovariance(request, report, problem.Covariance(input, solve.outcome, ConvergedRunEnd(report)), n,
                 active.count, result);
}

// The information criteria of estimates that stand (missing as the
// request's missing value).
void KeepInformationCriteria(double missing, LikelihoodFitResult& result) {
  result.criteria = ComputeInformationCriteria(-result.log_likelihood, result.statistics.used,
                                               result.df_parameters);
  for (double* c : {&result.criteria.aic, &result.criteria.sbc, &result.criteria.hqc}) {
    if (IsMissingValue(*c)) *c = missing;
  }
}

}  // namespace

std::vector<GarchParameterState> ParameterStatesOf(int n,
                                                   std::span<const optimizer::ActiveConstraint> active) {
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

void FitLikelihood(LikelihoodProblem& problem, const LikelihoodFitRequest& request,
                   LikelihoodFitResult& result) {
  result.estimates = problem.Data().start;
  const LikelihoodSolve solve = SolveInDataUnits(problem, request, result.call_limit);
  ReportSolvePath(solve, result);
  result.constraint_trace_written = solve.technique_traced;
  KeepRunCounts(solve.outcome, result);
  if (!solve.outcome.removed_rows.consistent) {
    result.status = DriverStatus::kConstraintsNotInstalled;
    result.status_text = OutestStatus::kFailed;
    return;
  }

  // The final evaluation at the point the run left: the residual
  // statistics, and whether a failed run's point can stand.
  const std::vector<double> x = result.estimates;
  const FinalLikelihoodPass final_pass = problem.FinalEvaluation(x);
  const ConvergenceReport report = ReportRunEnd(request, solve, final_pass, result);
  ReportHigherPointAfterLimit(solve, result);
  if (!report.estimates_stand) {
    result.status = DriverStatus::kRunFailed;
    return;
  }
  result.estimates_stand = true;
  result.statistics = final_pass.statistics;
  result.log_likelihood = LogLikelihoodAtEstimates(final_pass.ok, final_pass.log_likelihood, solve.outcome,
                                                   request.missing);

  CovarianceAtEstimates(problem, request, solve, report, x, result);
  if (ReportPowerTermEnds(problem.Data().shape, x, report.limit_reached, ConvergedRunEnd(report),
                          result.findings))
    result.ended_short = true;
  LikelihoodModel& model = problem.Model();
  const auto log_likelihood_at = [&model](std::span<const double> at, double& value) {
    return model.LogLikelihood(at, value);
  };
  if (final_pass.ok && ReportPowerTermShortOfEdge(problem.Data().shape, x, final_pass.log_likelihood,
                                                  log_likelihood_at, result.findings))
    result.ended_short = true;
  KeepInformationCriteria(request.missing, result);
  result.status = DriverStatus::kEstimatesStand;
}

}  // namespace kestrel::variance
