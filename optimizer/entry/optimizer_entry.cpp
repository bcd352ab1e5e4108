/*
 * Solves one optimiser request and copies the result into an outcome. RunOptimizer first rejects
 * malformed sizes and options, then attaches a workspace to a context, wires in the routines and
 * hooks, and installs the linear rows at unit size. Two phases follow on the same context: a
 * preparation and, if it succeeds, the run itself. The helpers then read the context, undoing the
 * internal sign of a maximised problem and the scaling of the rows. The objects built on the way
 * refer to one another by address, so the order of set-up matters and they must live until the
 * outcome is read.
 */
#include "optimizer/entry/optimizer_entry.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "module/host/debug_assert.h"
#include "optimizer/constraints/general_operations.h"
#include "optimizer/constraints/row_normalisation.h"
#include "optimizer/entry/optimizer_run.h"
#include "optimizer/framework/iteration_history.h"
#include "optimizer/framework/iteration_monitor.h"
#include "optimizer/framework/objective_slots.h"
#include "optimizer/framework/optimizer_context.h"
#include "optimizer/framework/optimizer_workspace.h"
#include "optimizer/numerics/probes.h"
#include "optimizer/techniques/factor_updates.h"
#include "optimizer/techniques/sqp_workspace.h"
#include "optimizer/techniques/step_length_search.h"

namespace kestrel::optimizer {

namespace {

using optimizer::Leading;
using optimizer::OptimizerContext;
using optimizer::Termination;

// Technique settings of probes and line searches (derivativeLevel).
constexpr std::int32_t kTrustRegionDerivativeLevel = 4;
// Used for every technique other than the trust region, not just quasi-Newton.
constexpr std::int32_t kQuasiNewtonDerivativeLevel = 1;

// The request's own sizes agree with each other. Returns the name of the
// first part that does not, or null.
const char* MalformedPart(const OptimizerProblem& problem) {
  // An empty start is refused first because the row checks divide by n. An empty lower list is
  // accepted, but upper must then be empty too. With n = 3, seven coefficients leave a remainder
  // of 1 and are reported as "linear rows".
  const std::size_t n = problem.start.size();
  if (n == 0) return "start";
  if (problem.functions == nullptr) return "functions";
  const optimizer::LinearConstraintSet& linear = problem.linear;
  if (!linear.lower.empty() && linear.lower.size() != n) return "lower bounds";
  if (linear.upper.size() != linear.lower.size()) return "upper bounds";
  if (linear.coefficients.size() % n != 0) return "linear rows";
  const std::size_t rows = linear.coefficients.size() / n;
  if (linear.rhs.size() != rows) return "linear right-hand sides";
  if (linear.equalityRows < 0 || static_cast<std::size_t>(linear.equalityRows) > rows)
    return "linear equalities";
  if (problem.nonlinear_count < 0 || problem.nonlinear_equality_count < 0 ||
      problem.nonlinear_equality_count > problem.nonlinear_count) {
    return "nonlinear constraints";
  }
  return nullptr;
}

// Divides by the number of parameters, so it may be called only once MalformedPart has ruled out
// an empty start.
int RowCount(const OptimizerProblem& problem) {
  return static_cast<int>(problem.linear.coefficients.size() / problem.start.size());
}

// Negates without looking for the missing value; the observer hook and ReadOutcome therefore test
// IsUnset before they call it on an objective or a gradient component.
double UserValue(const optimizer::ProblemShape& shape, double value) {
  return shape.objectiveSense != 0 ? -value : value;
}

// The monitor of the run's context, then the request's observer.
class ObservedIterationHooks final : public optimizer::IterationHooks {
 public:
  ObservedIterationHooks(OptimizerContext& ctx, IterationObserver& observer)
      : monitor_(ctx, ctx.Tables()), observer_(observer) {}
  // The monitor goes first and its answer alone is returned, so the observer can watch a run but
  // not end it through this hook. The objective is read after the monitor has finished with the
  // iterate.
  int AtIteration(const optimizer::IterationParts& run, int code) override {
    const int answer = monitor_.AtIteration(run, code);
    const double f = run.Iterate().f;
    // The event is derived from the code passed in, not from the monitor's answer.
    observer_.Iteration(IterationEventOf(code), Leading(run.Iterate().x, run.Shape().paramCount),
                        optimizer::IsUnset(f) ? f : UserValue(run.Shape(), f));
    return answer;
  }

 private:
  optimizer::StandardIterationHooks monitor_;
  IterationObserver& observer_;
};

// `hooks`: the monitor, or the hooks that also tell the request's observer.
void SetUpContext(const OptimizerRequest& request, OptimizerContext& ctx, optimizer::IterationHooks& hooks) {
  const OptimizerProblem& problem = request.problem;
  const optimizer::OptimizerOptions& options = request.options;
  // Applied before the assignments below, which therefore win wherever they set the same field.
  optimizer::ApplyOptions(options, ctx.Shape(), ctx.Settings(), ctx.Stopping());
  if (ctx.sqpWorkspace != nullptr) ctx.sqpWorkspace->traceWanted = options.technique_trace;
  ctx.scalarObjective = 1;
  ctx.hasNonlinear = problem.nonlinear_count > 0 ? 1 : 0;
  ctx.nonlinearEqualityCount = problem.nonlinear_equality_count;
  // Linear rows and nonlinear constraints count alike here: no rows and two nonlinear constraints
  // give 2 > 0, hence the general operations.
  const bool general = RowCount(problem) + problem.nonlinear_count > 0;
  if (!general) ctx.constraintMode = 0;  // bounds alone: the bound states say everything
  if (general) ctx.activeSetOperations = &optimizer::GeneralActiveSetOperations();
  ctx.derivativeLevel = options.technique == optimizer::Technique::kTrustRegion ? kTrustRegionDerivativeLevel
                                                                                : kQuasiNewtonDerivativeLevel;
  ctx.updateRoutine = options.update == optimizer::UpdateKind::kDfp ? &optimizer::UpdateFactorDfp
                                                                    : &optimizer::UpdateFactorBfgs;
  ctx.lineSearchRoutine = &optimizer::SearchStepLength;
  // Only the address is kept, so the hooks must outlive both phases of the run.
  ctx.hooks = &hooks;
  ctx.tableOutput = request.tables;
  // Writes into storage that must already be there: the workspace has to be attached to the
  // context before this function is called.
  std::ranges::copy(problem.start, ctx.x.begin());
}

optimizer::MonitorServices Services(const OptimizerRequest& request) {
  optimizer::MonitorServices services;
  services.printHistory = &optimizer::PrintIterationHistory;
  services.probeByPerturbation = &optimizer::ProbeByPerturbation;
  services.probeByNegativeCurvature = &optimizer::ProbeByNegativeCurvature;
  services.clock = request.clock;
  return services;
}

// Any state that is neither fixed nor at the lower bound comes out as an upper bound, so a free
// parameter must be filtered out beforehand.
ActiveConstraint::Kind BoundKind(int state) {
  if (state == optimizer::bound_state::kFixed) return ActiveConstraint::Kind::kFixed;
  return state == optimizer::bound_state::kAtLower ? ActiveConstraint::Kind::kLowerBound
                                                   : ActiveConstraint::Kind::kUpperBound;
}

// The active set the run left: with general constraints the list and the
// multipliers of the active-set set-up; with bounds alone the bound states,
// each with the gradient component its bound holds back. `row_factors`
// (one per kept linear row) turn the multipliers of the normalised rows
// back into those of the rows as the caller gave them, and `kept_rows`
// (one per kept linear row) give each row the caller's number: a row
// removed as redundant before the run leaves a gap in the numbers.
std::vector<ActiveConstraint> ActiveSetOf(const OptimizerContext& ctx, std::span<const double> row_factors,
                                          std::span<const std::int32_t> kept_rows) {
  std::vector<ActiveConstraint> active;
  const int n = ctx.paramCount;
  const bool general = ctx.hasLinear != 0 || ctx.hasNonlinear != 0;
  if (general && ctx.constraintMode != 0) {
    // The parameters at their bounds occupy the tail of freeIndexList: with n = 5 and two active
    // bounds they stand at positions 3 and 4. Their multipliers come first in the multiplier
    // array, and those of the other constraints follow from activeBoundCount on.
    for (int i = 0; i < ctx.activeBoundCount; ++i) {
      const int p = ctx.freeIndexList[n - ctx.activeBoundCount + i];
      active.push_back({BoundKind(ctx.boundState[p]), p, UserValue(ctx, ctx.multipliers[i])});
    }
    for (int j = 0; j < ctx.activeLinearCount; ++j) {
      const int c = ctx.activeConstraintList[j];
      // Linear rows and nonlinear constraints share one numbering, rows first. With three rows, c
      // = 1 is a linear row and c = 4 is nonlinear constraint 1.
      const bool linear = c < ctx.linearRowCount;
      double multiplier = UserValue(ctx, ctx.multipliers[ctx.activeBoundCount + j]);
      // A factor of 5 turns a multiplier of 10 into 2, since ten times a row divided by 5 is twice
      // the row itself.
      if (linear) multiplier /= row_factors[static_cast<std::size_t>(c)];
      active.push_back({linear ? ActiveConstraint::Kind::kLinearRow : ActiveConstraint::Kind::kNonlinear,
                        linear ? kept_rows[static_cast<std::size_t>(c)] : c - ctx.linearRowCount,
                        multiplier});
    }
    return active;
  }
  if (ctx.hasBounds == 0) return active;
  for (int p = 0; p < n; ++p) {
    const int state = ctx.boundState[p];
    if (state == optimizer::bound_state::kFree) continue;
    // When minimising, the gradient at a solution is not negative at a lower bound and not
    // positive at an upper one, so the flip gives both the same sign: -3 at an upper bound becomes
    // 3. UserValue then negates it again for a maximised objective.
    const double held = state == optimizer::bound_state::kAtUpper ? -ctx.gradient[p] : ctx.gradient[p];
    active.push_back({BoundKind(state), p, UserValue(ctx, held)});
  }
  return active;
}

// Copies everything, because the context and its workspace end with RunOptimizer. It is also
// called after failed runs, so values may be missing; these pass through unchanged, as negating
// one would flip its sign bit.
void ReadOutcome(const OptimizerContext& ctx, OptimizerOutcome& outcome) {
  const std::size_t n = static_cast<std::size_t>(ctx.paramCount);
  const std::span<const double> solution = Leading(ctx.x, n);
  outcome.solution.assign(solution.begin(), solution.end());
  outcome.objective = optimizer::IsUnset(ctx.f) ? ctx.f : UserValue(ctx, ctx.f);
  const std::span<const double> gradient = Leading(ctx.gradient, n);
  outcome.gradient.assign(gradient.begin(), gradient.end());
  for (double& g : outcome.gradient) {
    if (!optimizer::IsUnset(g)) g = UserValue(ctx, g);
  }
  outcome.counts.iterations = static_cast<int>(ctx.iterationCount);
  outcome.counts.function_calls = ctx.funcCallCount;
  outcome.counts.gradient_calls = ctx.gradCallCount;
  outcome.counts.hessian_calls = ctx.hessCallCount;
  outcome.counts.updates = ctx.updateCount;
  outcome.counts.restarts = ctx.restartCount;
  outcome.max_violation = ctx.maxViolation;
  outcome.tolerance_exponent = ctx.tolRetry;
  outcome.elapsed_seconds = ctx.startTime;
}

// The notes of the rows the installation removed (549/50, 549/51), told
// before whatever the preparation finds.
Findings RemovalNotes(const optimizer::LinearConstraintInstall& install) {
  Findings notes;
  for (int i = 0; i < install.messageCount; ++i) {
    const optimizer::MessageText& note = install.messages[static_cast<std::size_t>(i)];
    // Only MessageText::WithInteger fills withInteger; a note built any other way would carry a
    // default identifier here.
    KESTREL_ASSERT(note.argument == optimizer::MessageText::Argument::kInteger);
    notes.Add(note.withInteger, static_cast<int>(note.integer));
  }
  return notes;
}

}  // namespace

OptimizerOutcome RunOptimizer(const OptimizerRequest& request) {
  OptimizerOutcome outcome;
  const OptimizerProblem& problem = request.problem;
  // Must come before RowCount and the workspace sizes, which rely on a non-empty start. The name
  // of the bad part travels in invalid_option.
  if (const char* part = MalformedPart(problem); part != nullptr) {
    outcome.termination = Termination::kInconsistent;
    outcome.invalid_option = part;
    return outcome;
  }
  const optimizer::OptionsCheck check = optimizer::ValidateOptions(request.options,
                                                                   problem.nonlinear_count > 0);
  if (!check.ok()) {
    outcome.termination = check.termination;
    outcome.invalid_option = check.option;
    // With refused options the caller still gets a point back: its own start, unchanged.
    outcome.solution.assign(problem.start.begin(), problem.start.end());
    return outcome;
  }

  optimizer::OptimizerWorkspace workspace(optimizer::ProblemSizes{
      static_cast<int>(problem.start.size()), RowCount(problem), problem.nonlinear_count});
  OptimizerContext ctx;
  optimizer::FunctionsEvaluator evaluator(*problem.functions, optimizer::DifferencePartsOf(ctx), ctx.Slots(),
                                          ctx.Stopping());
  ctx.evaluator = &evaluator;
  // Gives the context its arrays, which SetUpContext then fills with the start values.
  workspace.Attach(ctx.Shape(), ctx.Iterate(), ctx.Work(), ctx.Constraints(), ctx.ActiveSet());
  workspace.AttachRunRecords(ctx.Stopping(), ctx.Slots(), ctx.Work());
  optimizer::StandardIterationHooks monitor(ctx, ctx.Tables());
  std::optional<ObservedIterationHooks> observed;
  // The observed hooks contain a monitor of their own, so just one of the two objects is installed
  // and the monitor does not act twice in an iteration.
  if (request.observer != nullptr) observed.emplace(ctx, *request.observer);
  SetUpContext(request, ctx, observed ? static_cast<optimizer::IterationHooks&>(*observed) : monitor);
  const optimizer::MonitorServices services = Services(request);
  ctx.monitorServices = &services;
  const optimizer::OptionalTableOutput listing = request.tables != nullptr
                                                     ? optimizer::OptionalTableOutput(*request.tables)
                                                     : std::nullopt;
  const optimizer::LinearPreparationParts preparation(ctx.Shape(), ctx.Settings(), ctx.Slots(),
                                                      ctx.Constraints(), ctx.Iterate(), ctx.Work(),
                                                      ctx.ActiveSet(), ctx.Tables());
  // The rows at unit size (row_normalisation.h); the factors follow the
  // rows the installation keeps.
  optimizer::NormalisedRows normalised = optimizer::NormaliseLinearRows(
      problem.linear.coefficients, problem.linear.rhs, static_cast<int>(problem.start.size()));
  optimizer::LinearConstraintSet linear = problem.linear;
  // Coefficients and right-hand sides are replaced together, or the rows would describe another
  // feasible set: 3x + 4y against 10, divided by 5, is 0.6x + 0.8y against 2.
  linear.coefficients = normalised.coefficients;
  linear.rhs = normalised.rhs;
  const optimizer::LinearConstraintInstall install = optimizer::InstallLinearConstraints(
      preparation, linear, listing, normalised.factors);
  outcome.removed_rows = install.redundancy;
  HandOver(request.preparation_findings, RemovalNotes(install));

  OptimizerRunRequest phase;
  phase.start_values_given = request.start_values_given;
  phase.clock = request.clock;
  phase.mode = optimizer_run_mode::kPrepare;
  // This is the overload that takes a context and a phase, not a recursive call.
  const OptimizerRunOutcome prepared = RunOptimizer(ctx, phase);
  HandOver(request.preparation_findings, prepared.findings);
  outcome.jacobian_read_status = prepared.jacobian_read_status;
  int result = prepared.result;
  // Any code but 0 skips the run, even a positive one: if the preparation answers 10 (kAllFixed),
  // that becomes the termination and prepared stays false.
  if (result == optimizer::Code(Termination::kSuccess)) {
    phase.mode = optimizer_run_mode::kRun;
    result = RunOptimizer(ctx, phase).result;
  }
  outcome.termination = optimizer::TerminationOf(result);
  // Tests the first phase alone: a preparation of 0 followed by a run ending in -8 is still
  // reported as prepared.
  outcome.prepared = prepared.result == optimizer::Code(Termination::kSuccess);
  ReadOutcome(ctx, outcome);
  outcome.technique_traced = ctx.sqpWorkspace != nullptr && ctx.sqpWorkspace->traceBlocksWritten > 0;
  if (outcome.prepared && request.options.technique == optimizer::Technique::kQuasiNewton &&
      ctx.hasNonlinear == 0 && !ctx.packedHessian.empty()) {
    const std::size_t n = static_cast<std::size_t>(ctx.paramCount);
    // The factor is a packed triangle, so n = 4 gives 10 values.
    const std::span<const double> factor = Leading(ctx.packedHessian, n * (n + 1) / 2);
    outcome.quasi_newton_factor.assign(factor.begin(), factor.end());
    // Tells the reader which form the copied factor has: true corresponds to FactorForm::kLdl,
    // with D on the diagonal positions.
    outcome.factor_diagonal_holds_d = ctx.hasBounds == 0 && ctx.hasLinear == 0;
  }
  // ActiveSetOf uses the context's stored lists as indices, so it is not called after an internal
  // inconsistency and the active set stays as it was. The factors and keptRows must both be in the
  // order of the kept rows, as one index reads both.
  if (result != optimizer::Code(Termination::kInconsistent))
    outcome.active_set = ActiveSetOf(ctx, normalised.factors, install.keptRows);
  return outcome;
}

}  // namespace kestrel::optimizer
