#include "variance/likelihood_solve.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"
#include "module/sizes.h"
#include "optimizer/framework/termination.h"
#include "variance/deferred_run_reports.h"
#include "variance/equality_rows_start.h"
#include "variance/grid_kinds.h"
#include "variance/grid_second_start.h"
#include "variance/likelihood_convergence.h"
#include "variance/likelihood_run_end.h"

namespace kestrel::variance {

namespace {

// Two converged ends of one likelihood closer than this (relative to log L)
// are the same maximum reached to the accuracy of the convergence tests:
// the engine's end is kept, so that a second run changes no answer there.
constexpr double kSeparateMaximumGap = 1e-6;

// The engine's default stopping criterion, a relative gradient.
constexpr double kEngineRelativeGradient = 1e-5;

// An engine end the own optimiser is asked to better: the run stopped
// without showing a maximum, by no limit the statement set (a limit
// reached, MAXTIME= included, is the user's own stop; a set-up failure of
// the bridge has its own message).
bool EngineStoppedShort(const optimizer::OptimizerOutcome& outcome, const ConvergenceReport& report) {
  if (outcome.termination == optimizer::Termination::kTimeLimit) return false;
  return report.reason == RunEndReason::kQuestionable || report.reason == RunEndReason::kFailed;
}

// An engine run that ended at the iteration limit the engine chose itself
// (no MAXITER= written): along a kink (EGARCH, PGARCH), where the gradient
// is not 0 and no gradient test is met, and on smooth likelihoods too
// (TGARCH with DIST=T on 2,000-row series ran out of its 200 iterations
// where the own optimiser converged), an engine can crawl until that limit, a stop the user did
// not ask for. The same for the function-call limit the engine chose itself
// (a PGARCH fit with t errors on 5,000 rows spent its calls in line
// searches with TDFI next to its bound, 84 below the own optimiser's end).
// The own optimiser is asked to better it as a run that stopped short,
// whatever the type. A limit the statement set stays the user's stop.
bool EndedAtEnginesOwnLimit(const optimizer::OptimizerEngine& engine) {
  return engine.EndedAtDefaultIterationLimit() || engine.EndedAtDefaultCallLimit();
}

// The likelihood at `candidate` is clearly above that at `incumbent` (the
// objectives are -log L).
bool ClearlyHigher(double candidate, double incumbent) {
  const double gap = incumbent - candidate;
  return gap > kSeparateMaximumGap * std::max(1.0, std::abs(incumbent));
}

// A run that ended without meeting a gradient test: by a change of the
// objective or of the point too small to go on, or with no step that
// rises. That is where a run stops on a kink, whose gradient is not 0; at
// a point the gradient tests accept the likelihood is smooth and stationary.
bool EndedWithoutZeroGradient(optimizer::Termination termination) {
  using optimizer::Termination;
  return termination == Termination::kFConv || termination == Termination::kAbsFConv ||
         termination == Termination::kXConv || termination == Termination::kAbsXConv ||
         termination == Termination::kNoProgress;
}

// A further run of the own optimiser after the path's first end, whose
// history rows and messages are held back until its end is taken. The
// request's own tables and technique trace stay with the first run.
struct HeldBackRun {
  DeferredIterations rows;
  DeferredFindings findings;
  optimizer::OptimizerOutcome outcome;

  // Runs `request` with the held-back receivers; `shown` is the request of
  // the first run, whose observer the rows would go to.
  void Run(optimizer::OptimizerRequest request, const optimizer::OptimizerRequest& shown) {
    request.tables = nullptr;
    request.options.technique_trace = false;
    if (shown.observer != nullptr) request.observer = &rows;
    request.preparation_findings = findings.Receiver();
    outcome = optimizer::RunOptimizer(request);
  }
  // Its end is taken: the rows and messages are shown after the first run's.
  void Show(const optimizer::OptimizerRequest& shown) {
    if (shown.observer != nullptr) rows.ReplayTo(*shown.observer);
    findings.HandOnTo(shown.preparation_findings);
  }
};

// A later run's clearly higher end replaces the kept one: both
// log-likelihoods stay for the note that tells it; the time is that of both
// runs, the counts are the new run's.
void TakeHigherEnd(optimizer::OptimizerOutcome end, LikelihoodSolve& solve) {
  solve.lower_log_likelihood = -solve.outcome.objective;
  solve.higher_log_likelihood = -end.objective;
  end.elapsed_seconds += solve.outcome.elapsed_seconds;
  solve.outcome = std::move(end);
}

// A time limit holds for a run and the runs after it together: `next`
// gets what is left after `elapsed` seconds; false when nothing is.
bool TimeLeftAfter(double elapsed, optimizer::OptimizerRequest& next) {
  if (!(next.options.max_time < std::numeric_limits<double>::max())) return true;
  next.options.max_time -= elapsed;
  return next.options.max_time > 0.0;
}

// The own optimiser's second run on a kinked likelihood (likelihood_solve.h):
// from the start's first `mean_count` values and the first end's others.
// It is tried only where the first run ended without meeting a gradient
// test. Its end replaces the first when it converged at a clearly higher
// log L; otherwise the first run stands as if alone (the second run's
// history rows and messages are dropped). A first run that ended at a limit
// the statement set, or without a point to start from, is left as it is.
void SearchFromFirstVarianceEnd(const optimizer::OptimizerRequest& run, double iteration_limit,
                                double call_limit, int mean_count, LikelihoodSolve& solve) {
  const optimizer::OptimizerOutcome& first = solve.outcome;
  const std::size_t n = run.problem.start.size();
  if (first.solution.size() != n || IsNonFinite(first.objective)) return;
  if (!EndedWithoutZeroGradient(first.termination)) return;
  const ConvergenceReport first_end = ReportLikelihoodRunEnd(
      RunEndOf(first, iteration_limit, call_limit, nullptr, run.options.max_time));
  if (first_end.limit_reached || first_end.reason == RunEndReason::kFailed) return;
  const std::size_t kept = sizes::Index(mean_count);
  KESTREL_ASSERT(kept <= n);
  std::vector<double> start(run.problem.start.begin(), run.problem.start.end());
  std::copy(first.solution.begin() + static_cast<std::ptrdiff_t>(kept), first.solution.end(),
            start.begin() + static_cast<std::ptrdiff_t>(kept));
  // The first run never left the start's mean: the second would repeat it.
  if (std::equal(start.begin(), start.end(), first.solution.begin())) return;

  optimizer::OptimizerRequest second = run;
  if (!TimeLeftAfter(first.elapsed_seconds, second)) return;
  second.problem.start = start;
  second.start_values_given = false;
  HeldBackRun held;
  held.Run(second, run);
  optimizer::OptimizerOutcome& end = held.outcome;
  const ConvergenceReport second_end = ReportLikelihoodRunEnd(
      RunEndOf(end, iteration_limit, call_limit, nullptr, second.options.max_time));
  if (!ConvergedRunEnd(second_end) || IsNonFinite(end.objective)) return;
  if (!ClearlyHigher(end.objective, first.objective)) return;
  held.Show(run);
  solve.second_run_found_higher_maximum = true;
  TakeHigherEnd(std::move(end), solve);
}

// The path's end met no gradient test: the own optimiser stopped on a
// small change (or with no step that rises), or the engine's run was
// questionable. A limit the statement set, or a failed run, is left as it
// is.
bool EndMetNoGradientTest(const LikelihoodSolve& solve, double iteration_limit, double call_limit) {
  const optimizer::OptimizerOutcome& end = solve.outcome;
  if (IsNonFinite(end.objective)) return false;
  const ConvergenceReport report = ReportLikelihoodRunEnd(
      RunEndOf(end, iteration_limit, call_limit, solve.engine, solve.time_limit));
  if (solve.engine != nullptr) return report.reason == RunEndReason::kQuestionable;
  if (report.limit_reached || report.reason == RunEndReason::kFailed) return false;
  return EndedWithoutZeroGradient(end.termination);
}

// The run with the ARCH(infinity) weights enforced (likelihood_solve.h),
// from the same start, after a path's end that met no gradient test. Its
// history rows and messages are shown only when its end is taken.
void SearchWithWeightsEnforced(const optimizer::OptimizerRequest& enforced, double iteration_limit,
                               double call_limit, LikelihoodSolve& solve) {
  if (!EndMetNoGradientTest(solve, iteration_limit, call_limit)) return;
  const optimizer::OptimizerOutcome& kept = solve.outcome;
  optimizer::OptimizerRequest run = enforced;
  if (!TimeLeftAfter(kept.elapsed_seconds, run)) return;
  HeldBackRun held;
  held.Run(run, enforced);
  optimizer::OptimizerOutcome& end = held.outcome;
  if (IsNonFinite(end.objective) || !ClearlyHigher(end.objective, kept.objective)) return;
  const ConvergenceReport end_report = ReportLikelihoodRunEnd(
      RunEndOf(end, iteration_limit, call_limit, nullptr, run.options.max_time));
  if (!ConvergedRunEnd(end_report)) {
    // A feasible point clearly above the path's end is known: an own
    // optimiser's end that only the change tests accepted is no maximum.
    if (solve.engine == nullptr && ConvergedRunEnd(ReportLikelihoodRunEnd(RunEndOf(
                                       kept, iteration_limit, call_limit, nullptr, solve.time_limit)))) {
      solve.outcome.termination = optimizer::Termination::kNoProgress;
      solve.weights_run_showed_no_maximum = true;
    }
    return;
  }
  held.Show(enforced);
  solve.weights_run_found_higher_maximum = true;
  TakeHigherEnd(std::move(end), solve);
  solve.engine = nullptr;
  solve.time_limit = enforced.options.max_time;
}

// The path's end is one a second start may better: the likelihood is
// known there, and the run neither failed nor stopped at MAXTIME= (whose
// time is used up). An end at an iteration or call limit is bettered only
// by a second run that converged within the same limits.
bool EndWelcomesSecondStart(const LikelihoodSolve& solve, double iteration_limit, double call_limit) {
  const optimizer::OptimizerOutcome& end = solve.outcome;
  if (IsNonFinite(end.objective) || end.termination == optimizer::Termination::kTimeLimit) return false;
  const ConvergenceReport report = ReportLikelihoodRunEnd(
      RunEndOf(end, iteration_limit, call_limit, solve.engine, solve.time_limit));
  return report.reason != RunEndReason::kFailed && report.reason != RunEndReason::kTimeLimit;
}

// A second start's run of the own optimiser, from `start` (and, for the
// nested model, with its bounds), held back until its end is taken.
bool RunSecondStart(const optimizer::OptimizerRequest& run, std::vector<double> start, double elapsed,
                    double iteration_limit, double call_limit, HeldBackRun& held,
                    const optimizer::LinearConstraintSet* bounds = nullptr) {
  optimizer::OptimizerRequest second = run;
  if (!TimeLeftAfter(elapsed, second)) return false;
  second.problem.start = start;
  second.start_values_given = false;
  if (bounds != nullptr) {
    second.problem.linear = *bounds;
    // One lag of each: the curvature check of a GCONV stop is for models
    // with several.
    second.options.confirm_stop_by_curvature = false;
  }
  held.Run(second, run);
  const optimizer::OptimizerOutcome& end = held.outcome;
  if (IsNonFinite(end.objective) || end.solution.size() != start.size()) return false;
  return ConvergedRunEnd(
      ReportLikelihoodRunEnd(RunEndOf(end, iteration_limit, call_limit, nullptr, second.options.max_time)));
}

// A second start's end replaces the kept one (its note keeps both log L
// values apart from the earlier notes'): the time is that of all runs, the
// counts are the new run's, and the own optimiser's limits read its end.
void TakeSecondStartEnd(optimizer::OptimizerOutcome end, const optimizer::OptimizerRequest& run,
                        LikelihoodSolve& solve) {
  end.elapsed_seconds += solve.outcome.elapsed_seconds;
  solve.outcome = std::move(end);
  solve.engine = nullptr;
  solve.time_limit = run.options.max_time;
}

// A second start that did not converge but reached a point clearly above
// the path's converged end: the end stays (a run stopped short is no
// maximum to take), and the log says that a higher point is known. An end
// that did not converge itself says so already. The first such run is
// told.
void NoteHigherUnconvergedStart(const HeldBackRun& held, std::size_t parameters, double iteration_limit,
                                double call_limit, LikelihoodSolve& solve) {
  const optimizer::OptimizerOutcome& end = held.outcome;
  if (solve.second_start_higher_unconverged || IsNonFinite(end.objective) ||
      end.solution.size() != parameters || !ClearlyHigher(end.objective, solve.outcome.objective))
    return;
  if (!ConvergedRunEnd(ReportLikelihoodRunEnd(
          RunEndOf(solve.outcome, iteration_limit, call_limit, solve.engine, solve.time_limit))))
    return;
  solve.second_start_higher_unconverged = true;
  solve.unconverged_log_likelihoods = {-solve.outcome.objective, 0.0, -end.objective};
}

// The end with each first ARCH or GARCH coefficient that stopped just
// above its bound 0 set to 0 where log L there is not clearly lower
// (second_starts.h): one evaluation each. False when none moved.
bool MoveNearBoundEndOntoBound(const optimizer::OptimizerRequest& run, const SecondStartLayout& layout,
                               double end_objective, std::vector<double>& end) {
  if (run.problem.functions == nullptr) return false;
  bool moved = false;
  for (int j : NearZeroBoundCoefficients(layout, end, run.problem.linear.lower, run.problem.linear.upper)) {
    std::vector<double> at_bound = end;
    at_bound[sizes::Index(j)] = 0.0;
    double value = 0.0;
    if (!run.problem.functions->Objective(at_bound, value) || IsNonFinite(value)) continue;
    if (ClearlyHigher(end_objective, value)) continue;
    end = std::move(at_bound);
    moved = true;
  }
  return moved;
}

// The end moved off a bound 0 of its first ARCH or GARCH coefficient
// (second_starts.h), or off the bound it stopped just short of.
void SearchFromStartOffBound(const optimizer::OptimizerRequest& run, const SecondStartLayout& layout,
                             double iteration_limit, double call_limit, LikelihoodSolve& solve) {
  const std::span<const double> lower = run.problem.linear.lower;
  const std::span<const double> upper = run.problem.linear.upper;
  std::vector<double> start = StartOffZeroBound(layout, solve.outcome.solution, lower, upper);
  // An end that holds a coefficient at its bound has its start already.
  bool near_bound = false;
  if (start.empty()) {
    std::vector<double> end = solve.outcome.solution;
    near_bound = MoveNearBoundEndOntoBound(run, layout, solve.outcome.objective, end);
    if (near_bound) start = StartOffZeroBound(layout, end, lower, upper);
  }
  if (start.empty()) return;
  const std::size_t parameters = start.size();
  HeldBackRun held;
  if (!RunSecondStart(run, std::move(start), solve.outcome.elapsed_seconds, iteration_limit, call_limit,
                      held)) {
    NoteHigherUnconvergedStart(held, parameters, iteration_limit, call_limit, solve);
    return;
  }
  if (!ClearlyHigher(held.outcome.objective, solve.outcome.objective)) return;
  held.Show(run);
  solve.start_off_bound_found_higher_maximum = true;
  solve.end_near_bound = near_bound;
  solve.off_bound_log_likelihoods = {-solve.outcome.objective, 0.0, -held.outcome.objective};
  TakeSecondStartEnd(std::move(held.outcome), run, solve);
}

// The model with one lag of each, then the full model from its end when
// that end is clearly above the path's (second_starts.h).
void SearchFromNestedFit(const optimizer::OptimizerRequest& run, const SecondStartLayout& layout,
                         double iteration_limit, double call_limit, LikelihoodSolve& solve) {
  if (layout.further_lags.empty()) return;
  const int n = static_cast<int>(run.problem.start.size());
  const NestedBounds bounds = NestedModelBounds(layout, n, run.problem.linear.lower,
                                                run.problem.linear.upper);
  optimizer::LinearConstraintSet nested_set = run.problem.linear;
  nested_set.lower = bounds.lower;
  nested_set.upper = bounds.upper;
  std::vector<double> nested_start(run.problem.start.begin(), run.problem.start.end());
  for (int j : layout.further_lags) nested_start[sizes::Index(j)] = bounds.lower[sizes::Index(j)];
  HeldBackRun nested;
  if (!RunSecondStart(run, std::move(nested_start), solve.outcome.elapsed_seconds, iteration_limit,
                      call_limit, nested, &nested_set))
    return;
  if (!ClearlyHigher(nested.outcome.objective, solve.outcome.objective)) return;
  HeldBackRun full;
  const double elapsed = solve.outcome.elapsed_seconds + nested.outcome.elapsed_seconds;
  if (!RunSecondStart(run, StartFromNestedEnd(layout, nested.outcome.solution, run.problem.start), elapsed,
                      iteration_limit, call_limit, full)) {
    NoteHigherUnconvergedStart(full, run.problem.start.size(), iteration_limit, call_limit, solve);
    return;
  }
  if (!ClearlyHigher(full.outcome.objective, solve.outcome.objective)) return;
  nested.Show(run);
  full.Show(run);
  solve.nested_start_found_higher_maximum = true;
  solve.nested_log_likelihoods = {-solve.outcome.objective, -nested.outcome.objective,
                                  -full.outcome.objective};
  full.outcome.elapsed_seconds += nested.outcome.elapsed_seconds;
  TakeSecondStartEnd(std::move(full.outcome), run, solve);
}

// The end lies within the bounds (to `kBoundSlack` of 1 + |bound|): an
// engine's end outside them is no point of the model whose maximum a
// second start could better.
bool WithinBounds(const optimizer::LinearConstraintSet& set, std::span<const double> x) {
  constexpr double kBoundSlack = 1e-6;
  for (std::size_t j = 0; j < x.size(); ++j) {
    if (!set.lower.empty() && x[j] < set.lower[j] - kBoundSlack * (1.0 + std::abs(set.lower[j])))
      return false;
    if (!set.upper.empty() && x[j] > set.upper[j] + kBoundSlack * (1.0 + std::abs(set.upper[j])))
      return false;
  }
  return true;
}

// The end holds its first ARCH or GARCH coefficient at its bound 0, or
// just above it (second_starts.h).
bool EndAtZeroBound(const optimizer::OptimizerRequest& run, const SecondStartLayout& layout,
                    std::span<const double> end) {
  const std::span<const double> lower = run.problem.linear.lower;
  const std::span<const double> upper = run.problem.linear.upper;
  return !StartOffZeroBound(layout, end, lower, upper).empty() ||
         !NearZeroBoundCoefficients(layout, end, lower, upper).empty();
}

// The grid search after a converged end (grid_second_start.h): the
// likelihood at each grid point, then a run of the own optimiser from the
// best one when it lies clearly above the end, or when the end holds a
// first lag coefficient at its bound 0 (there the start moved off the
// bound, which comes first, can go back to it across a saddle, while the
// grid's best point, even below the end, lies on the slope of the interior
// maximum: gn2, GARCH1 0 at -437.0675 against 0.678 at -437.0232).
//
// On the default path the run from the grid point stops on the engine's
// relative-gradient criterion rather than the own optimiser's CONVERGE=:
// the likelihoods where a grid point finds a higher maximum are flat ones,
// where CONVERGE=0.001 stopped gn2's run 4e-4 short of the maximum that
// the engine's criterion reaches.
// The grid point with the highest likelihood, or none where the likelihood
// is known at none of them; `best` gets its -log L.
const std::vector<double>* BestGridPoint(const optimizer::OptimizerRequest& run,
                                         const std::vector<std::vector<double>>& points, double& best) {
  best = std::numeric_limits<double>::infinity();
  const std::vector<double>* best_point = nullptr;
  for (const std::vector<double>& point : points) {
    double value = 0.0;
    if (!run.problem.functions->ObjectiveValue(point, value) || IsNonFinite(value)) continue;
    if (value < best) {
      best = value;
      best_point = &point;
    }
  }
  return best_point;
}

// The best point of one grid kind: its points are kept here, so that the
// point chosen stays valid while the refit runs.
struct GridBest {
  const GridKind* kind = nullptr;
  std::vector<std::vector<double>> points;
  const std::vector<double>* point = nullptr;
  double objective = 0.0;  // -log L there
};

// Each grid kind that serves the model, with its best point (none where
// the likelihood is known at none of its points).
std::vector<GridBest> BestOfEachGrid(const optimizer::OptimizerRequest& run, const SecondStartLayout& layout,
                                     std::span<const double> end) {
  const bool further_lags = !layout.further_lags.empty();
  std::vector<GridBest> grids;
  for (const GridKind& kind : GridKinds()) {
    if (kind.further_lags != further_lags) continue;
    GridBest& grid = grids.emplace_back();
    grid.kind = &kind;
    grid.points = kind.points(layout, end, run.problem.linear);
  }
  // The points are evaluated once all are formed: `point` refers into them.
  for (GridBest& grid : grids) grid.point = BestGridPoint(run, grid.points, grid.objective);
  return grids;
}

// The best of `grids` whose point `admits`, the earlier on a tie; none
// where it admits none.
template <typename Admits>
const GridBest* BestGrid(const std::vector<GridBest>& grids, Admits admits) {
  const GridBest* best = nullptr;
  for (const GridBest& grid : grids) {
    if (grid.point == nullptr || !admits(grid)) continue;
    if (best == nullptr || grid.objective < best->objective) best = &grid;
  }
  return best;
}

// The grid to refit from, or none: the best point of all grids when it
// lies clearly above the end, or when the end holds a first lag
// coefficient at its bound 0; else the best of the grids whose point lies
// within the grid's own margin below the end.
const GridBest* ChooseGridStart(const optimizer::OptimizerRequest& run, const SecondStartLayout& layout,
                                const LikelihoodSolve& solve, const std::vector<GridBest>& grids) {
  const GridBest* best = BestGrid(grids, [](const GridBest&) { return true; });
  if (best == nullptr) return nullptr;
  const double end = solve.outcome.objective;
  if (ClearlyHigher(best->objective, end) || EndAtZeroBound(run, layout, solve.outcome.solution)) return best;
  return BestGrid(grids,
                  [end](const GridBest& grid) { return grid.objective - end < grid.kind->margin_below_end; });
}

// How the path's end stands for the grid search: converged, or stopped
// at an iteration or call limit (the engine's own, or MAXITER=) after at
// least one iteration was allowed (MAXITER=0 asks only for the likelihood
// at the start); any other end takes no grid search.
RunEndReason GridSearchEnd(const optimizer::OptimizerRequest& run, const LikelihoodSolve& solve,
                           double iteration_limit, double call_limit) {
  const ConvergenceReport report = ReportLikelihoodRunEnd(
      RunEndOf(solve.outcome, iteration_limit, call_limit, solve.engine, solve.time_limit));
  if (ConvergedRunEnd(report)) return RunEndReason::kConverged;
  if (run.options.max_iterations < 1) return RunEndReason::kNone;
  if (report.reason == RunEndReason::kIterationLimit || report.reason == RunEndReason::kCallLimit)
    return report.reason;
  return RunEndReason::kNone;
}

// The grid to refit from after an end at a limit: the best point of all
// grids, whatever the likelihood there. A run stopped at its limit is no
// maximum whose height a grid point must clear: one crawling towards a
// limit no finite point attains keeps rising as it goes (an EGARCH fit on
// 300 rows went towards EARCH1 = 0 with THETA at -4e5 and stopped at
// -450.355 on both paths, its best grid point lay at -450.608, and the run
// from there converged at the interior maximum -449.634, EGARCH1 0.75).
const GridBest* GridStartAfterLimit(const std::vector<GridBest>& grids) {
  return BestGrid(grids, [](const GridBest&) { return true; });
}

// The run of the own optimiser from a grid point, held back: on the
// default path first with the engine's relative-gradient criterion, then,
// where that run did not converge clearly above the end `kept`, with the
// own CONVERGE= (the engine's criterion can keep a run on a kink, PGARCH,
// from converging within the limits, where CONVERGE= accepts the point).
// `converged` tells whether the run returned converged; where neither
// converged, the first is returned, or, after an end at a limit
// (`after_limit`), the higher of the two.
HeldBackRun RefitFromGridPoint(const optimizer::OptimizerRequest& run, const std::vector<double>& point,
                               bool engine_path, bool after_limit, double iteration_limit, double call_limit,
                               const optimizer::OptimizerOutcome& kept, bool& converged) {
  optimizer::OptimizerRequest refit = run;
  if (engine_path) refit.options.gconv = std::min(refit.options.gconv, kEngineRelativeGradient);
  HeldBackRun held;
  converged = RunSecondStart(refit, point, kept.elapsed_seconds, iteration_limit, call_limit, held);
  if (!engine_path || !(refit.options.gconv < run.options.gconv) ||
      (converged && ClearlyHigher(held.outcome.objective, kept.objective)))
    return held;
  HeldBackRun plain;
  if (RunSecondStart(run, point, kept.elapsed_seconds + held.outcome.elapsed_seconds, iteration_limit,
                     call_limit, plain)) {
    if (!ClearlyHigher(plain.outcome.objective, kept.objective)) return held;
    converged = true;
    return plain;
  }
  if (converged || !after_limit) return held;
  const bool plain_higher = !IsNonFinite(plain.outcome.objective) &&
                            plain.outcome.solution.size() == point.size() &&
                            (IsNonFinite(held.outcome.objective) ||
                             plain.outcome.objective < held.outcome.objective);
  return plain_higher ? std::move(plain) : std::move(held);
}

// After an end at a limit, a run from the grid point that did not converge
// either but reached a clearly higher point: the end stays (an end at a
// limit is bettered only by a run that converged within the same limits,
// as after every second start), and the log says that a higher point is
// known. Nothing of that run is shown.
void NoteHigherUnconvergedGridEnd(const optimizer::OptimizerRequest& run, const HeldBackRun& held,
                                  double best, RunEndReason limit, LikelihoodSolve& solve) {
  const optimizer::OptimizerOutcome& end = held.outcome;
  if (IsNonFinite(end.objective) || end.solution.size() != run.problem.start.size() ||
      !ClearlyHigher(end.objective, solve.outcome.objective))
    return;
  solve.grid_after_limit = limit;
  solve.grid_start_unconverged = true;
  solve.grid_log_likelihoods = {-solve.outcome.objective, -best, -end.objective};
}

// Every grid that serves the model is evaluated at the end (grid_kinds.h),
// and the own optimiser run from the point chosen: after a converged end
// as ChooseGridStart says, after an end at a limit from the best point.
void SearchFromGrid(const optimizer::OptimizerRequest& run, const SecondStartLayout& layout, bool engine_path,
                    double iteration_limit, double call_limit, LikelihoodSolve& solve) {
  if (run.problem.functions == nullptr) return;
  const RunEndReason end_kind = GridSearchEnd(run, solve, iteration_limit, call_limit);
  if (end_kind == RunEndReason::kNone) return;
  const bool at_limit = end_kind != RunEndReason::kConverged;
  const std::vector<GridBest> grids = BestOfEachGrid(run, layout, solve.outcome.solution);
  const GridBest* choice = at_limit ? GridStartAfterLimit(grids) : ChooseGridStart(run, layout, solve, grids);
  if (choice == nullptr) return;
  const double best = choice->objective;
  bool converged = false;
  HeldBackRun taken = RefitFromGridPoint(run, *choice->point, engine_path, at_limit, iteration_limit,
                                         call_limit, solve.outcome, converged);
  if (!converged) {
    if (at_limit) {
      NoteHigherUnconvergedGridEnd(run, taken, best, end_kind, solve);
    } else {
      NoteHigherUnconvergedStart(taken, choice->point->size(), iteration_limit, call_limit, solve);
    }
    return;
  }
  if (!ClearlyHigher(taken.outcome.objective, solve.outcome.objective)) return;
  taken.Show(run);
  solve.grid_start_found_higher_maximum = true;
  solve.grid_note = choice->kind->note;
  if (at_limit) solve.grid_after_limit = end_kind;
  solve.grid_log_likelihoods = {-solve.outcome.objective, -best, -taken.outcome.objective};
  TakeSecondStartEnd(std::move(taken.outcome), run, solve);
}

// The edge |PARCHB1| = 1 of a PGARCH(1,1) power term: the likelihood is
// defined inside it and not on or beyond it (a residual of one sign would
// enter as 0^(2 LAMBDA)), and the optimisers hold no bound there, so a
// maximum at the edge is approached only by steps cut short at it, whose
// slope in PARCHB1 keeps growing (without bound for LAMBDA below 0.5):
// runs stopped 0.0007 from the edge and 0.10 below the highest log L next
// to it, or ended at an interior maximum 0.2 to 3.5 below it (simulated
// PGARCH series of 300 and 500 rows). The fit with PARCHB1 held at the
// double next to the edge (kEdgeHeld, of the sign chosen) reaches it; its
// end is taken when it lies clearly above the path's and the likelihood
// just inside (PARCHB1 moved towards 0 by kEdgeInwardStep) is lower, which
// with the held fit's convergence makes it the highest point known within
// the region where the likelihood is defined.
constexpr double kEdgeInwardStep = 1e-4;
constexpr double kEdgeHeld = 1.0 - std::numeric_limits<double>::epsilon() / 2;

// The point with the highest likelihood among `bases`, each with PARCHB1
// moved next to either side of the edge; empty where it is known at none.
std::vector<double> BestOnPowerEdge(const optimizer::OptimizerRequest& run, std::size_t asymmetry,
                                    std::vector<std::vector<double>> bases) {
  std::vector<double> start;
  double best = std::numeric_limits<double>::infinity();
  for (std::vector<double>& point : bases) {
    for (double edge : {kEdgeHeld, -kEdgeHeld}) {
      point[asymmetry] = edge;
      double value = 0.0;
      if (!run.problem.functions->ObjectiveValue(point, value) || IsNonFinite(value)) continue;
      if (value < best) {
        best = value;
        start = point;
      }
    }
  }
  return start;
}

// The starts of the fit on the edge, in turn: the end, then the best point
// of the persistence grid around it (grid_second_start.h), each with
// PARCHB1 moved onto the side of the edge where the likelihood is higher.
// The maximum on the edge can lie at another persistence split than the
// end's (an end at PGARCH1 0.39 next to the edge, the maximum on it at
// 0.80).
std::vector<std::vector<double>> PowerEdgeStarts(const optimizer::OptimizerRequest& run,
                                                 const SecondStartLayout& layout,
                                                 std::span<const double> end) {
  const std::size_t asymmetry = sizes::Index(layout.first_asymmetry);
  std::vector<std::vector<double>> starts;
  std::vector<double> from_end = BestOnPowerEdge(run, asymmetry,
                                                 {std::vector<double>(end.begin(), end.end())});
  if (!from_end.empty()) starts.push_back(std::move(from_end));
  std::vector<double> from_grid = BestOnPowerEdge(run, asymmetry,
                                                  GridStarts(layout, end, run.problem.linear));
  if (!from_grid.empty()) starts.push_back(std::move(from_grid));
  return starts;
}

// A held run costs as much as a fit, and it runs after every converged
// PGARCH(1,1) end, most of them far from the edge (a 20,000-row series
// with PARCHB1 0.26: two held runs ending 60 below the end, a fifth of the
// whole step's time). Its first iterations tell whether it is worth that:
// on the simulated PGARCH batch of tools/maxima_check (100 series, both
// paths, 337 held runs), the held runs whose end was taken lay at most
// 0.15 below the path's end after five iterations, and of those then more
// than 1 below it only one rose above it (OPTIMIZER=NLP on a 5,000-row
// series, 16 below after five iterations, 0.12 above at the end: the
// level the default path reaches inside the edge). So a probe of
// kProbeIterations goes first; the full run, from the same start and so
// along the same path, follows only when the probe ended no more than
// kProbeShortfall below the path's end. A probe that converged is the run.
constexpr int kProbeIterations = 5;
constexpr double kProbeShortfall = 1.0;

enum class EdgeProbe { kConverged, kWorthFullRun, kFarBelow };

EdgeProbe ProbeOnPowerEdge(const optimizer::OptimizerRequest& run, const std::vector<double>& start,
                           double call_limit, const optimizer::LinearConstraintSet& held_set,
                           const optimizer::OptimizerOutcome& kept, HeldBackRun& probe) {
  if (run.options.max_iterations <= kProbeIterations) return EdgeProbe::kWorthFullRun;
  optimizer::OptimizerRequest shortened = run;
  shortened.options.max_iterations = kProbeIterations;
  if (RunSecondStart(shortened, start, kept.elapsed_seconds, kProbeIterations, call_limit, probe, &held_set))
    return EdgeProbe::kConverged;
  const optimizer::OptimizerOutcome& end = probe.outcome;
  if (end.solution.size() != start.size() || IsNonFinite(end.objective) ||
      end.termination == optimizer::Termination::kTimeLimit)
    return EdgeProbe::kFarBelow;
  return end.objective - kept.objective > kProbeShortfall ? EdgeProbe::kFarBelow : EdgeProbe::kWorthFullRun;
}

// The run of the own optimiser with PARCHB1 held at its value in `start`
// (the bounds of `run` otherwise). A run that stopped without converging
// clearly above the path's end `kept` is made once more from where it
// stopped. Its end
// stands when that run converged, or when it too found no step that rises
// (a PGARCH t fit with LAMBDA 0.12 on the edge, whose likelihood has a kink
// at every data value of the intercept, stopped so at -196.802747 on one
// path and converged at -196.802748 on the other): the highest point known,
// whose status then says that the convergence is questionable.
bool RunOnPowerEdge(const optimizer::OptimizerRequest& run, std::size_t asymmetry, std::vector<double> start,
                    double iteration_limit, double call_limit, const optimizer::OptimizerOutcome& kept,
                    HeldBackRun& held) {
  const std::size_t n = start.size();
  std::vector<double> lower(run.problem.linear.lower.begin(), run.problem.linear.lower.end());
  std::vector<double> upper(run.problem.linear.upper.begin(), run.problem.linear.upper.end());
  lower[asymmetry] = upper[asymmetry] = start[asymmetry];
  optimizer::LinearConstraintSet held_set = run.problem.linear;
  held_set.lower = lower;
  held_set.upper = upper;
  HeldBackRun probe;
  switch (ProbeOnPowerEdge(run, start, call_limit, held_set, kept, probe)) {
    case EdgeProbe::kConverged:
      held = std::move(probe);
      return true;
    case EdgeProbe::kFarBelow:
      return false;
    case EdgeProbe::kWorthFullRun:
      break;
  }
  const double probe_elapsed = probe.outcome.elapsed_seconds;
  const double elapsed = kept.elapsed_seconds + probe_elapsed;
  const bool converged_first = RunSecondStart(run, std::move(start), elapsed, iteration_limit, call_limit,
                                              held, &held_set);
  held.outcome.elapsed_seconds += probe_elapsed;
  if (converged_first) return true;
  const optimizer::OptimizerOutcome& first = held.outcome;
  if (first.solution.size() != n || IsNonFinite(first.objective) ||
      first.termination == optimizer::Termination::kTimeLimit ||
      !ClearlyHigher(first.objective, kept.objective))
    return false;
  std::vector<double> again = first.solution;
  const double first_elapsed = first.elapsed_seconds;
  const double first_objective = first.objective;
  held = HeldBackRun{};
  const bool converged = RunSecondStart(run, std::move(again), kept.elapsed_seconds + first_elapsed,
                                        iteration_limit, call_limit, held, &held_set);
  held.outcome.elapsed_seconds += first_elapsed;
  if (converged) return true;
  const optimizer::OptimizerOutcome& second = held.outcome;
  return second.termination == optimizer::Termination::kNoProgress && second.solution.size() == n &&
         !IsNonFinite(second.objective) && !ClearlyHigher(second.objective, first_objective);
}

// The likelihood just inside the edge is lower than at the held end.
bool LowerJustInside(const optimizer::OptimizerRequest& run, std::size_t asymmetry,
                     const optimizer::OptimizerOutcome& end, double edge) {
  std::vector<double> inside = end.solution;
  inside[asymmetry] = edge * (1.0 - kEdgeInwardStep);
  double value = 0.0;
  if (!run.problem.functions->ObjectiveValue(inside, value) || IsNonFinite(value)) return true;
  return value > end.objective;
}

// A held run's end on the edge that lay clearly above the path's end while
// the likelihood rose further inside is no maximum, but it lies on the
// slope of a higher one than the path's: OPTIMIZER=NLP on a simulated
// 5,000-row PGARCH series converged at -3665.4953 (PARCHB1 0.43), the run
// held on the edge from there reached -3665.3775 with log L higher just
// inside, and the default path's converged end, at PARCHB1 0.96, was
// -3665.3774. The own optimiser, free again, runs on from that held end;
// its end is taken when it converged clearly above the path's.
void RunOnFromPowerEdge(const optimizer::OptimizerRequest& run, const optimizer::OptimizerOutcome& held_end,
                        double iteration_limit, double call_limit, LikelihoodSolve& solve) {
  HeldBackRun onward;
  const double elapsed = solve.outcome.elapsed_seconds + held_end.elapsed_seconds;
  if (!RunSecondStart(run, held_end.solution, elapsed, iteration_limit, call_limit, onward)) return;
  optimizer::OptimizerOutcome& end = onward.outcome;
  if (!ClearlyHigher(end.objective, solve.outcome.objective)) return;
  onward.Show(run);
  solve.power_edge_led_inside = true;
  solve.power_edge_inside_log_likelihoods = {-solve.outcome.objective, -held_end.objective, -end.objective};
  if (solve.second_start_higher_unconverged && -end.objective >= solve.unconverged_log_likelihoods.taken)
    solve.second_start_higher_unconverged = false;
  end.elapsed_seconds += held_end.elapsed_seconds;
  TakeSecondStartEnd(std::move(end), run, solve);
}

// The fit on the edge after a converged PGARCH(1,1) end, from each start
// in turn until one is taken; where none is, the run on from the highest
// held end that rose inside.
void SearchOnPowerEdge(const optimizer::OptimizerRequest& run, const SecondStartLayout& layout,
                       double iteration_limit, double call_limit, LikelihoodSolve& solve) {
  if (run.problem.functions == nullptr || layout.first_asymmetry < 0 || layout.power < 0) return;
  if (!layout.further_lags.empty() || layout.lag_coefficients.size() != 2) return;
  if (!ConvergedRunEnd(ReportLikelihoodRunEnd(
          RunEndOf(solve.outcome, iteration_limit, call_limit, solve.engine, solve.time_limit))))
    return;
  const std::size_t n = run.problem.start.size();
  const std::size_t asymmetry = sizes::Index(layout.first_asymmetry);
  if (run.problem.linear.lower.size() != n || run.problem.linear.upper.size() != n) return;
  std::optional<optimizer::OptimizerOutcome> rises_inside;
  for (std::vector<double>& start : PowerEdgeStarts(run, layout, solve.outcome.solution)) {
    const double edge = start[asymmetry];
    HeldBackRun held;
    const bool converged = RunOnPowerEdge(run, asymmetry, std::move(start), iteration_limit, call_limit,
                                          solve.outcome, held);
    optimizer::OptimizerOutcome& end = held.outcome;
    if (!converged || !ClearlyHigher(end.objective, solve.outcome.objective)) continue;
    if (!LowerJustInside(run, asymmetry, end, edge)) {
      if (!rises_inside || end.objective < rises_inside->objective) rises_inside = std::move(end);
      continue;
    }
    held.Show(run);
    solve.power_edge_found_higher_maximum = true;
    solve.power_edge_log_likelihoods = {-solve.outcome.objective, std::copysign(1.0, edge), -end.objective};
    // A higher point known from an unconverged second start is passed.
    if (solve.second_start_higher_unconverged && -end.objective >= solve.unconverged_log_likelihoods.taken)
      solve.second_start_higher_unconverged = false;
    TakeSecondStartEnd(std::move(end), run, solve);
    return;
  }
  if (rises_inside) RunOnFromPowerEdge(run, *rises_inside, iteration_limit, call_limit, solve);
}

void SearchFromSecondStarts(const optimizer::OptimizerRequest& run, const SecondStartRequest& request,
                            bool engine_path, double iteration_limit, double call_limit,
                            LikelihoodSolve& solve) {
  if (request.layout.Empty() || run.start_values_given) return;
  if (solve.outcome.solution.size() != run.problem.start.size()) return;
  if (!WithinBounds(run.problem.linear, solve.outcome.solution)) return;
  if (!EndWelcomesSecondStart(solve, iteration_limit, call_limit)) return;
  SearchFromNestedFit(run, request.layout, iteration_limit, call_limit, solve);
  SearchFromStartOffBound(run, request.layout, iteration_limit, call_limit, solve);
  SearchFromGrid(run, request.layout, engine_path, iteration_limit, call_limit, solve);
  SearchOnPowerEdge(run, request.layout, iteration_limit, call_limit, solve);
}

// -log L where the engine's run ended, for the comparison with the own
// optimiser's end; missing where the likelihood is not known there. A run
// that failed is not evaluated again at its end: the objective it left is
// that of whatever point was evaluated last, or none at all (a run that
// failed on its first evaluation, at a start the likelihood is not defined
// at, left 0, which no end of the own optimiser could better). Its end
// point is evaluated here instead. Every other end's objective is the
// engine's own at its end.
double ObjectiveAtEngineEnd(const optimizer::OptimizerRequest& run, const optimizer::OptimizerOutcome& end,
                            const ConvergenceReport& report) {
  if (report.reason != RunEndReason::kFailed) return end.objective;
  const double missing = std::numeric_limits<double>::quiet_NaN();
  if (run.problem.functions == nullptr || end.solution.size() != run.problem.start.size()) return missing;
  double value = 0.0;
  if (!run.problem.functions->Objective(end.solution, value) || IsNonFinite(value)) return missing;
  return value;
}

// The own optimiser's run failed at the start it placed within its bounds
// and rows (equality_rows_start.h): it is made again from the start moved
// onto them by the least change, and that run's end stands, whatever it
// is (the first run left none).
void RetryFromStartOnConstraints(const optimizer::OptimizerRequest& run, LikelihoodSolve& solve) {
  if (solve.outcome.termination != optimizer::Termination::kObjectiveFailedAtStart) return;
  if (WithinLinearSet(run.problem.linear, run.problem.start)) return;
  const std::vector<double> start = StartMovedOntoConstraints(run.problem.linear, run.problem.start);
  if (start.empty()) return;
  optimizer::OptimizerRequest again = run;
  if (!TimeLeftAfter(solve.outcome.elapsed_seconds, again)) return;
  again.problem.start = start;
  // Its rows and messages follow the first run's, which ended before its
  // first iteration.
  HeldBackRun held;
  held.Run(again, run);
  held.Show(run);
  held.outcome.elapsed_seconds += solve.outcome.elapsed_seconds;
  solve.outcome = std::move(held.outcome);
  solve.start_moved_onto_constraints = true;
}

// The engine ran to an iteration or call limit it chose itself and the own
// optimiser did not converge either: the own optimiser's end is taken when
// it lies above the engine's (an engine end that failed, or one the user's
// limits stopped, stands). A PGARCH fit with t errors on 300 rows
// wandered off on the engine to an intercept of -1933 and log L -2695.7 by
// its iteration limit, where the own optimiser's run from the same start
// stopped at its own limit at -43.6, the end OPTIMIZER=NLP shows. Neither
// end is a maximum, so no margin protects the engine's: the higher one is
// shown even when the gap is within the accuracy of the convergence tests
// (an EGARCH fit on 300 rows crawling towards EARCH1 = 0 ended 0.0003
// below OPTIMIZER=NLP's end from the same start, and the own optimiser's
// run under the engine's limits ended as high as that).
void TakeHigherUnconvergedOwnEnd(const optimizer::OptimizerRequest& run, const ConvergenceReport& engine_end,
                                 optimizer::OptimizerOutcome own, LikelihoodSolve& solve) {
  const double engine_objective = ObjectiveAtEngineEnd(run, solve.outcome, engine_end);
  if (IsNonFinite(engine_objective) || !(own.objective < engine_objective)) return;
  solve.own_optimiser_higher_unconverged = true;
  solve.own_optimiser_only_slightly_higher = !ClearlyHigher(own.objective, engine_objective);
  solve.lower_log_likelihood = -engine_objective;
  solve.higher_log_likelihood = -own.objective;
  solve.outcome = std::move(own);
  solve.engine = nullptr;
}

LikelihoodSolve SolveOnChosenPath(const optimizer::OptimizerRequest& run, optimizer::OptimizerEngine* engine,
                                  double iteration_limit, double call_limit, LikelihoodShape shape,
                                  int mean_count) {
  LikelihoodSolve solve;
  solve.time_limit = run.options.max_time;
  if (engine == nullptr) {
    solve.outcome = optimizer::RunOptimizer(run);
    solve.technique_traced = solve.outcome.technique_traced;
    RetryFromStartOnConstraints(run, solve);
    if (shape == LikelihoodShape::kKinked && mean_count > 0) {
      SearchFromFirstVarianceEnd(run, iteration_limit, call_limit, mean_count, solve);
    }
    return solve;
  }
  solve.engine = engine;
  solve.outcome = engine->Solve(run);
  const ConvergenceReport engine_end = ReportLikelihoodRunEnd(
      RunEndOf(solve.outcome, iteration_limit, call_limit, engine));
  const bool stopped_short = EngineStoppedShort(solve.outcome, engine_end) || EndedAtEnginesOwnLimit(*engine);
  const bool engine_converged = ConvergedRunEnd(engine_end);
  // A kinked likelihood is searched by both methods only where the engine
  // converged or stopped at its default iteration limit: a run it ended at
  // a limit the statement set stays as it is.
  const bool second_maximum_search = shape == LikelihoodShape::kKinked && engine_converged;
  // The two methods start a problem whose start is off its equality rows
  // from different points (equality_rows_start.h): both are run there too.
  const bool separate_starts_search = engine_converged &&
                                      StartOffEqualityRows(run.problem.linear, run.problem.start);
  if (!stopped_short && !second_maximum_search && !separate_starts_search) return solve;

  // A run made only to compare maxima tells what its preparation found
  // (a start moved onto the constraints) only when its end is taken.
  optimizer::OptimizerRequest own_run = run;
  DeferredFindings comparison_findings;
  if (!stopped_short) own_run.preparation_findings = comparison_findings.Receiver();
  optimizer::OptimizerOutcome own = optimizer::RunOptimizer(own_run);
  solve.technique_traced = own.technique_traced;
  const ConvergenceReport own_end = ReportLikelihoodRunEnd(
      RunEndOf(own, iteration_limit, call_limit, nullptr, run.options.max_time));
  if (IsNonFinite(own.objective)) return solve;
  if (!ConvergedRunEnd(own_end)) {
    if (EndedAtEnginesOwnLimit(*engine)) TakeHigherUnconvergedOwnEnd(run, engine_end, std::move(own), solve);
    return solve;
  }
  if (stopped_short) {
    const double engine_objective = ObjectiveAtEngineEnd(run, solve.outcome, engine_end);
    const bool engine_end_known = !IsNonFinite(engine_objective);
    // An engine end clearly higher than the own optimiser's converged one
    // lies beyond the maximum that run found: it is kept, unconverged.
    if (engine_end_known && ClearlyHigher(engine_objective, own.objective)) return solve;
    if (engine_end_known && engine_objective < own.objective) {
      // A little higher, within the accuracy of the convergence tests: the
      // same maximum, which the own optimiser's run showed converged (an
      // engine crawling along a kink reached it without meeting its test).
      solve.own_optimiser_matched_engine = true;
      solve.lower_log_likelihood = -own.objective;
      solve.higher_log_likelihood = -engine_objective;
    } else {
      solve.own_optimiser_replaced_engine = true;
    }
  } else {
    // A converged engine's objective was evaluated again at its end.
    const bool engine_objective_known = !IsNonFinite(solve.outcome.objective);
    if (!engine_objective_known || !ClearlyHigher(own.objective, solve.outcome.objective)) return solve;
    solve.own_optimiser_found_higher_maximum = true;
    comparison_findings.HandOnTo(run.preparation_findings);
    solve.lower_log_likelihood = -solve.outcome.objective;
    solve.higher_log_likelihood = -own.objective;
  }
  solve.outcome = std::move(own);
  solve.engine = nullptr;
  return solve;
}

}  // namespace

LikelihoodSolve SolveLikelihood(const optimizer::OptimizerRequest& run, optimizer::OptimizerEngine* engine,
                                double iteration_limit, double call_limit, LikelihoodShape shape,
                                int mean_count, const optimizer::OptimizerRequest* weights_enforced,
                                const SecondStartRequest* second_starts) {
  LikelihoodSolve solve = SolveOnChosenPath(run, engine, iteration_limit, call_limit, shape, mean_count);
  if (weights_enforced != nullptr)
    SearchWithWeightsEnforced(*weights_enforced, iteration_limit, call_limit, solve);
  if (second_starts != nullptr)
    SearchFromSecondStarts(run, *second_starts, engine != nullptr, iteration_limit, call_limit, solve);
  return solve;
}

}  // namespace kestrel::variance
