#include "host/extensions/nuvnlobr/nlopt_engine.h"

#include <nlopt.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "host/extensions/nuvnlobr/bridge_solution.h"
#include "host/extensions/nuvnlobr/inside_start_second_run.h"
#include "host/extensions/nuvnlobr/stall_point_check.h"

namespace nuvhost::nuvnlobr {

namespace {

// What the engine is told at a point where the objective cannot be
// evaluated: a value no objective of the procedure reaches (the square root
// of the largest double, the procedure's own "no limit"), finite so that
// the line search's quadratic interpolation shortens the step instead of
// taking a NaN.
const double kUnevaluableObjective = std::sqrt(std::numeric_limits<double>::max());

bool FixedParameter(const BridgeEvaluator& evaluator, int i) {
  const double lower = evaluator.Lower(i);
  return std::isfinite(lower) && lower == evaluator.Upper(i);
}

// A run has stalled when this many calls find no new iterate, or when
// this many iterates lower the objective by no more than its rounding
// (kObjectiveRounding relative to its size).
constexpr int kStallCalls = 30;
constexpr std::size_t kStallIterations = 5;

// One run of NLopt's SLSQP on the free parameters of the problem (those
// whose bounds do not meet; the fixed ones keep their value and are no
// unknowns of the engine). NLopt drives the evaluations itself; this class
// is its objective, and it makes every test the bridge makes between
// iterations there: SLSQP evaluates the objective with its gradient at each
// new iterate (and at a full step it may still reject), and without the
// gradient at the shorter trial steps of its line search, after which it
// evaluates the accepted point again with the gradient. A gradient
// evaluation that lowers the objective below the last iterate's is a new
// iterate.
class ActiveSetRun {
 public:
  ActiveSetRun(BridgeEvaluator& evaluator, const EngineSettings& settings, StartPlacement placement)
      : evaluator_(evaluator), settings_(settings) {
    const auto n = static_cast<std::size_t>(evaluator.shape().parameters);
    const double* start = evaluator.problem().evaluation->solution;
    point_.assign(start, start + n);
    gradient_.assign(n, 0.0);
    for (int i = 0; i < evaluator.shape().parameters; ++i) {
      // The start is taken onto its bounds (a likelihood is often not
      // defined beyond them), and for the second run off them.
      const auto ui = static_cast<std::size_t>(i);
      point_[ui] = std::clamp(point_[ui], evaluator.Lower(i), evaluator.Upper(i));
      if (FixedParameter(evaluator, i)) continue;
      free_.push_back(ui);
      if (placement == StartPlacement::kInside)
        point_[ui] = PushedInside(point_[ui], evaluator.Lower(i), evaluator.Upper(i));
    }
    start_ = point_;
    best_point_ = point_;
  }

  std::size_t free_count() const { return free_.size(); }

  // The free parameters of the start, and their bounds, as NLopt takes them.
  void FreeStart(std::vector<double>& z, std::vector<double>& lower, std::vector<double>& upper) const {
    for (const std::size_t i : free_) {
      z.push_back(point_[i]);
      lower.push_back(evaluator_.Lower(static_cast<int>(i)));
      upper.push_back(evaluator_.Upper(static_cast<int>(i)));
    }
  }

  static double Objective(unsigned n, const double* z, double* gradient, void* data) {
    return static_cast<ActiveSetRun*>(data)->Evaluate({z, n}, gradient);
  }

  void set_optimizer(nlopt_opt optimizer) { optimizer_ = optimizer; }
  bool stopped_by_test() const { return !met_test_.empty(); }
  const std::string& met_test() const { return met_test_; }
  bool iteration_limit_reached() const { return iteration_limit_reached_; }
  bool call_limit_reached() const { return call_limit_reached_; }
  bool time_limit_reached() const { return time_limit_reached_; }
  bool stalled() const { return stalled_; }
  bool evaluated_any() const { return std::isfinite(best_objective_); }
  double best_objective() const { return best_objective_; }
  const std::vector<std::size_t>& free() const { return free_; }
  int iterations() const { return iterations_; }
  std::vector<IterationRecord>& history() { return history_; }
  std::vector<double>& best_point() { return best_point_; }
  const std::vector<double>& met_point() const { return met_point_; }
  const std::vector<double>& met_gradient() const { return met_gradient_; }
  const std::vector<double>& start() const { return start_; }

 private:
  double Evaluate(std::span<const double> z, double* engine_gradient) {
    // The start is always evaluated: a limit then ends the run there.
    if (evaluated_any() && (LimitReached() || Stalled())) {
      nlopt_force_stop(optimizer_);
      return kUnevaluableObjective;
    }
    for (std::size_t k = 0; k < free_.size(); ++k) point_[free_[k]] = z[k];
    double value = 0.0;
    const bool evaluated = engine_gradient != nullptr ? evaluator_.ObjectiveGradient(point_, value, gradient_)
                                                      : evaluator_.Objective(point_, value);
    if (!evaluated) {
      if (engine_gradient != nullptr) std::fill(engine_gradient, engine_gradient + free_.size(), 0.0);
      return kUnevaluableObjective;
    }
    if (!std::isfinite(best_objective_)) SetObjectiveScale(value, engine_gradient != nullptr);
    if (value < best_objective_) {
      best_objective_ = value;
      best_point_ = point_;
    }
    if (engine_gradient != nullptr) {
      for (std::size_t k = 0; k < free_.size(); ++k)
        engine_gradient[k] = objective_scale_ * gradient_[free_[k]];
      if (history_.empty() || value < history_.back().objective) NewIterate(value);
    }
    return objective_scale_ * value;
  }

  // The objective is handed to NLopt divided by the largest gradient
  // component at the start (by max(|f|, 1) where that is 0 or unknown):
  // SLSQP starts its BFGS matrix at the identity, so its first step is then
  // at most 1 in any parameter. A likelihood over many rows has gradients
  // in the thousands, whose first step went to the bounds; scaled by the
  // objective's size instead, GARCH and EGARCH fits on 1e4-1e6 rows took
  // 10-40% more iterations (bench/results/garch_engines_module.txt).
  void SetObjectiveScale(double value, bool have_gradient) {
    double largest = 0.0;
    if (have_gradient) {
      for (const std::size_t j : free_) largest = std::max(largest, std::fabs(gradient_[j]));
    }
    objective_scale_ = largest > 0 && std::isfinite(largest) ? 1.0 / largest
                                                             : 1.0 / std::max(std::fabs(value), 1.0);
  }

  // The run makes no progress: many calls since the last iterate, or the
  // last iterates together lowered the objective by no more than its
  // rounding. SLSQP goes on trying steps there (at a kink of the
  // objective, whose gradient is not 0, or where the gradient is at its
  // rounding level and the criterion asks for less) until a limit ends it.
  bool Stalled() {
    if (history_.empty()) return false;
    if (evaluator_.objective_calls() - history_.back().calls > kStallCalls) {
      stalled_ = true;
    } else if (history_.size() > kStallIterations) {
      const double earlier = history_[history_.size() - 1 - kStallIterations].objective;
      const double now = history_.back().objective;
      stalled_ = earlier - now <= kObjectiveRounding * std::max(std::fabs(now), 1.0);
    }
    return stalled_;
  }

  // The call and time limits, tested before each evaluation.
  bool LimitReached() {
    const EngineLimit limit = ReachedLimit(settings_, evaluator_.objective_calls(), started_);
    call_limit_reached_ = call_limit_reached_ || limit == EngineLimit::kCalls;
    time_limit_reached_ = time_limit_reached_ || limit == EngineLimit::kTime;
    return limit != EngineLimit::kNone;
  }

  // The largest gradient component the bounds do not hold: a parameter on
  // a bound whose gradient pushes it outwards is held there (its multiplier
  // is that component), any other component is free.
  double FreeGradient(std::size_t j) const {
    const int i = static_cast<int>(j);
    const double g = gradient_[j];
    const double slack = evaluator_.active_slack();
    const double lower = evaluator_.Lower(i);
    const double upper = evaluator_.Upper(i);
    if (std::isfinite(lower) && point_[j] - lower <= slack * (1.0 + std::fabs(lower)) && g >= 0) return 0.0;
    if (std::isfinite(upper) && upper - point_[j] <= slack * (1.0 + std::fabs(upper)) && g <= 0) return 0.0;
    return g;
  }

  void NewIterate(double value) {
    IterationRecord record;
    record.iteration = history_.empty() ? 0 : history_.back().iteration + 1;
    record.calls = evaluator_.objective_calls();
    record.objective = value;
    record.x = point_;
    for (const std::size_t j : free_)
      record.optimality = std::max(record.optimality, std::fabs(FreeGradient(j)));
    const IterationRecord* previous = history_.empty() ? nullptr : &history_.back();
    if (previous != nullptr) {
      for (std::size_t j = 0; j < point_.size(); ++j) {
        record.largest_change = std::max(record.largest_change, std::fabs(point_[j] - previous->x[j]));
      }
      record.line_search_trials = record.calls - previous->calls;
    }
    iterations_ = record.iteration;
    // The tests apply from the first iteration on, as on the interior-point
    // engine: a start that meets them still takes one step.
    const bool met = previous != nullptr &&
                     (RelativeGradientMet(value) || StatementTestMet(record, *previous));
    history_.push_back(std::move(record));
    if (met) {
      met_point_ = point_;
      met_gradient_ = gradient_;
      nlopt_force_stop(optimizer_);
    } else if (iterations_ >= settings_.iteration_limit) {
      iteration_limit_reached_ = true;
      nlopt_force_stop(optimizer_);
    }
  }

  // The relative gradient test the procedure's own optimiser ends on for
  // the same criterion (and the interior-point engine too): every free
  // gradient component, times max(|x_j|, 1), within the criterion times
  // max(|f|, 1).
  bool RelativeGradientMet(double value) {
    if (!(settings_.relative_gradient > 0)) return false;
    const double bound = settings_.relative_gradient * std::max(std::fabs(value), 1.0);
    for (const std::size_t j : free_) {
      if (!(std::fabs(FreeGradient(j)) * std::max(std::fabs(point_[j]), 1.0) <= bound)) return false;
    }
    met_test_ = "GCONV";
    return true;
  }

  // The objective limit and the statement's change criteria; the first met
  // names the reason.
  bool StatementTestMet(const IterationRecord& now, const IterationRecord& before) {
    const char* met = statement_tests_.Met(settings_, now, before);
    if (met != nullptr) met_test_ = met;
    return met != nullptr;
  }

  BridgeEvaluator& evaluator_;
  const EngineSettings& settings_;
  nlopt_opt optimizer_ = nullptr;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::vector<std::size_t> free_;
  std::vector<double> start_;
  std::vector<double> point_;  // the whole parameter vector of the newest evaluation
  std::vector<double> gradient_;
  std::vector<double> best_point_;
  double best_objective_ = std::numeric_limits<double>::infinity();
  std::vector<double> met_point_;
  std::vector<double> met_gradient_;
  double objective_scale_ = 1.0;
  std::vector<IterationRecord> history_;
  std::string met_test_;
  StatementTests statement_tests_;
  int iterations_ = 0;
  bool iteration_limit_reached_ = false;
  bool call_limit_reached_ = false;
  bool time_limit_reached_ = false;
  bool stalled_ = false;
};

std::string ActiveSetNumberText(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// The run's end in the bridge's terms: the engine's own tests first, then
// the limits, then what NLopt said.
void DescribeEnd(nlopt_result result, const ActiveSetRun& run, const EngineSettings& settings,
                 EngineOutcome& outcome) {
  using nuv::BridgeRunResult;
  if (run.stopped_by_test()) {
    outcome.code = BridgeRunResult::kConverged;
    outcome.reason = run.met_test() + " convergence criterion satisfied.";
  } else if (run.iteration_limit_reached()) {
    outcome.code = BridgeRunResult::kIterationLimit;
    outcome.reason = "The iteration limit (MAXITER=" + std::to_string(settings.iteration_limit) +
                     ") was reached.";
  } else if (run.time_limit_reached()) {
    outcome.code = BridgeRunResult::kTimeLimit;
    outcome.reason = "The time limit (MAXTIME=" + ActiveSetNumberText(settings.criteria->time_limit) +
                     " seconds) was reached.";
  } else if (run.call_limit_reached()) {
    outcome.code = BridgeRunResult::kCallLimit;
    outcome.reason = "The function-call limit (MAXFUNC=" + std::to_string(settings.call_limit) +
                     ") was reached.";
  } else if (run.stalled() || result == NLOPT_FTOL_REACHED || result == NLOPT_XTOL_REACHED ||
             result == NLOPT_ROUNDOFF_LIMITED || result == NLOPT_SUCCESS) {
    // SLSQP found no step that lowers the objective further, short of the
    // criterion (a kink, or rounding in the objective's last digits).
    outcome.code = BridgeRunResult::kNotSolved;
    outcome.stopped_short = true;
    outcome.reason = "Progress stopped short of the GCONV criterion: no step lowered the objective further.";
  } else {
    outcome.code = BridgeRunResult::kNotSolved;
    outcome.reason = "The optimisation engine stopped without a solution (NLopt result " +
                     std::to_string(static_cast<int>(result)) + ").";
  }
}

// The multipliers of the bounds at x: a parameter on a bound whose
// gradient pushes it outwards holds that bound with the gradient's size;
// every other bound is free (0). Fixed parameters take theirs from the
// solution's store (the Lagrangian gradient's component).
void BoundMultipliers(BridgeEvaluator& evaluator, std::span<const double> x, std::span<const double> gradient,
                      std::vector<double>& lower, std::vector<double>& upper) {
  const double slack = evaluator.active_slack();
  for (std::size_t j = 0; j < x.size(); ++j) {
    const int i = static_cast<int>(j);
    const double lo = evaluator.Lower(i);
    const double hi = evaluator.Upper(i);
    if (std::isfinite(lo) && x[j] - lo <= slack * (1.0 + std::fabs(lo)))
      lower[j] = std::max(gradient[j], 0.0);
    if (std::isfinite(hi) && hi - x[j] <= slack * (1.0 + std::fabs(hi)))
      upper[j] = std::max(-gradient[j], 0.0);
  }
}

// A run that stalled short of its tests (DescribeEnd) ends converged at
// its best point when no small step around that point lowers the objective
// (stall_point_check.h): a minimum where the gradient does not vanish, a
// kink, which Ipopt (the engine the problem would go on to) cannot end on
// either and crawls along until the iteration limit.
void EndStallAtMinimum(BridgeEvaluator& evaluator, ActiveSetRun& run, const EngineSettings& settings,
                       EngineOutcome& outcome) {
  if (!outcome.stopped_short || !run.evaluated_any()) return;
  StalledPoint point;
  point.x = run.best_point();
  point.objective = run.best_objective();
  point.free = run.free();
  point.history = run.history();
  point.calls_left = settings.call_limit - evaluator.objective_calls();
  point.relative_gradient = settings.relative_gradient;
  if (!NoLowerPointAround(evaluator, point)) return;
  outcome.code = nuv::BridgeRunResult::kConverged;
  outcome.stopped_short = false;
  outcome.reason =
      "GCONV convergence criterion satisfied by the one-sided slopes along the parameter axes and the last "
      "steps (a kink of the objective, where the gradient does not meet it).";
}

std::string NloptVersion() {
  int major = 0;
  int minor = 0;
  int bugfix = 0;
  nlopt_version(&major, &minor, &bugfix);
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(bugfix);
}

// Stores the end point with its bound multipliers from the gradient there:
// `gradient` when the run evaluated it at x (the point a test was met at),
// else evaluated here. False when the objective cannot be evaluated at x.
bool StoreActiveSetSolution(BridgeEvaluator& evaluator, std::vector<double>& x,
                            std::vector<double> gradient) {
  const auto n = x.size();
  if (gradient.size() != n) {
    gradient.assign(n, 0.0);
    double value = 0.0;
    if (!evaluator.ObjectiveGradient(x, value, gradient)) return false;
  }
  std::vector<double> lower(n, 0.0);
  std::vector<double> upper(n, 0.0);
  BoundMultipliers(evaluator, x, gradient, lower, upper);
  return StoreSolution(evaluator, x, SolverMultipliers{{}, lower, upper});
}

ActiveSetEnd RunActiveSet(BridgeEvaluator& evaluator, const EngineSettings& settings,
                          StartPlacement placement) {
  ActiveSetEnd end;
  EngineOutcome& outcome = end.outcome;
  outcome.engine = std::string("NLopt ") + NloptVersionText();
  outcome.active_set = true;
  ActiveSetRun run(evaluator, settings, placement);
  end.start = run.start();
  std::vector<double> z;
  std::vector<double> lower;
  std::vector<double> upper;
  run.FreeStart(z, lower, upper);
  nlopt_result result = NLOPT_SUCCESS;
  if (run.free_count() > 0) {
    nlopt_opt optimizer = nlopt_create(NLOPT_LD_SLSQP, static_cast<unsigned>(run.free_count()));
    if (optimizer == nullptr) {
      outcome.code = nuv::BridgeRunResult::kNotSetUp;
      outcome.reason = "The optimisation engine could not be started.";
      return end;
    }
    run.set_optimizer(optimizer);
    nlopt_set_lower_bounds(optimizer, lower.data());
    nlopt_set_upper_bounds(optimizer, upper.data());
    nlopt_set_min_objective(optimizer, &ActiveSetRun::Objective, &run);
    // The bridge's own tests end the run; NLopt's are left at what only
    // stops a run that can make no more progress at all.
    nlopt_set_xtol_rel(optimizer, 0.0);
    nlopt_set_ftol_rel(optimizer, kObjectiveRounding);
    double reached = 0.0;
    result = nlopt_optimize(optimizer, z.data(), &reached);
    nlopt_destroy(optimizer);
  }
  DescribeEnd(result, run, settings, outcome);
  EndStallAtMinimum(evaluator, run, settings, outcome);
  end.nothing_free = run.free_count() == 0;
  if (end.nothing_free) {
    outcome.code = nuv::BridgeRunResult::kConverged;
    outcome.stopped_short = false;
    outcome.reason = "Every parameter is fixed by its bounds.";
  }
  outcome.iterations = run.iterations();
  outcome.history = std::move(run.history());
  end.evaluated_any = run.evaluated_any();
  if (run.stopped_by_test()) {
    end.x = run.met_point();
    end.gradient = run.met_gradient();
    end.objective = outcome.history.back().objective;
  } else {
    end.x = run.best_point();
    end.objective = run.best_objective();
  }
  return end;
}

}  // namespace

bool UsesActiveSetEngine(const ProblemShape& shape, const EngineSettings& settings) {
  return shape.constraints() == 0 && !settings.callback_hessian;
}

const char* NloptVersionText() {
  static const std::string text = NloptVersion();
  return text.c_str();
}

EngineOutcome SolveWithActiveSetEngine(BridgeEvaluator& evaluator, const EngineSettings& settings) {
  const auto started = std::chrono::steady_clock::now();
  ActiveSetEnd end = RunFromStartThenInside(
      evaluator, settings, [&evaluator](const EngineSettings& run_settings, StartPlacement placement) {
        return RunActiveSet(evaluator, run_settings, placement);
      });
  EngineOutcome outcome = std::move(end.outcome);
  const bool handed_on = outcome.stopped_short && !end.nothing_free && settings.second_method_after_stall;
  if (outcome.code == nuv::BridgeRunResult::kNotSetUp || handed_on) {
    // Not set up, or the caller hands the problem on (engine_module_entry.cpp):
    // nothing is stored.
  } else if (!end.evaluated_any && !end.nothing_free) {
    outcome.code = nuv::BridgeRunResult::kEvaluationFailed;
    outcome.reason = "The objective could not be evaluated at the start.";
  } else if (!StoreActiveSetSolution(evaluator, end.x, std::move(end.gradient)) &&
             nuv::BridgeRunCode(outcome.code) >= 0) {
    outcome.code = nuv::BridgeRunResult::kEvaluationFailed;
    outcome.reason = "The objective could not be evaluated at the solution.";
  }
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return outcome;
}

}  // namespace nuvhost::nuvnlobr
