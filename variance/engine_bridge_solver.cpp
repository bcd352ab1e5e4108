#include "variance/engine_bridge_solver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "module/host/catalogue_messages.h"
#include "module/host/findings.h"
#include "module/machine_constants.h"
#include "variance/engine_best_point.h"
#include "variance/engine_bridge_options.h"
#include "variance/independent_rows.h"

namespace kestrel::variance {

namespace {

// What the callbacks reach through the bridge's user record: the request's
// functions and constraint rows, the point the engine evaluates at, and the
// counts of the calls.
struct BridgeCallbackContext {
  const optimizer::OptimizerRequest* request = nullptr;
  std::vector<double> x;  // the parameter vector the options record points to
  std::vector<double> gradient_plus;
  std::vector<double> gradient_minus;
  std::vector<double> work;
  std::vector<double> hessian_full;  // n x n
  std::vector<double> centre_gradient;
  // The nonlinear constraints the engine was given: the request's, or none
  // under IGNORE_NONLIN$.
  int nonlinear_count = 0;
  // The request's linear rows the engine was given, by their number in the
  // request (independent_rows.h): engine row k is request row rows[k].
  std::vector<int> rows;
  int objective_calls = 0;
  int gradient_calls = 0;
  int hessian_calls = 0;
  // The last objective value and where it was taken: the engine asks for
  // the gradient at the point whose objective it has just had, and the
  // value need not be computed twice (each is a pass over the rows).
  std::vector<double> objective_at;
  double objective_value = 0;
  bool objective_known = false;
  // The best point the run evaluated (engine_best_point.h).
  EngineBestPoint best{false};
};

// The objective value a failed evaluation leaves for the engine.
constexpr double kFailedObjective = machine::kRootLargest;
// Relative step of the Hessian the callback hands over: differences of the
// analytic gradient, as the optimiser's own Hessian (likelihood_objective.h).
const double kBridgeHessianStep = std::cbrt(std::numeric_limits<double>::epsilon());

nuv::BridgeProblemRecord& ProblemRecord(nuv::EngineBridgeRecord* bridge) {
  return *static_cast<nuv::BridgeProblemRecord*>(bridge->problem);
}

BridgeCallbackContext* ContextOf(nuv::EngineBridgeRecord* bridge) {
  if (bridge == nullptr || bridge->problem == nullptr) return nullptr;
  const nuv::BridgeProblemRecord& problem = ProblemRecord(bridge);
  if (problem.user == nullptr) return nullptr;
  return static_cast<BridgeCallbackContext*>(problem.user->run_state);
}

void MarkObjectiveCall(nuv::EngineBridgeRecord* bridge) {
  auto* holder = static_cast<nuv::BridgeOutputHolder*>(bridge->output_holder);
  if (holder != nullptr && holder->control != nullptr) holder->control->phase = 2;
}

int EvaluateBridgeObjective(nuv::EngineBridgeRecord* bridge) {
  BridgeCallbackContext* c = ContextOf(bridge);
  if (c == nullptr) return 1;
  nuv::BridgeProblemRecord& problem = ProblemRecord(bridge);
  problem.evaluation->objective_called = 1;
  problem.evaluation->call_count += 1;
  MarkObjectiveCall(bridge);
  ++c->objective_calls;
  double value = 0;
  c->objective_known = false;
  if (!c->request->problem.functions->Objective(c->x, value) || !std::isfinite(value)) {
    problem.user->objective = kFailedObjective;
    return 1;
  }
  problem.user->objective = value;
  c->objective_at = c->x;
  c->objective_value = value;
  c->objective_known = true;
  c->best.Offer(c->x, value);
  return 0;
}

int EvaluateBridgeObjectiveGradient(nuv::EngineBridgeRecord* bridge) {
  BridgeCallbackContext* c = ContextOf(bridge);
  if (c == nullptr) return 1;
  nuv::BridgeProblemRecord& problem = ProblemRecord(bridge);
  MarkObjectiveCall(bridge);
  ++c->gradient_calls;
  double value = 0;
  optimizer::ObjectiveFunctions& f = *c->request->problem.functions;
  if (c->objective_known && c->objective_at == c->x) {
    value = c->objective_value;
  } else if (!f.Objective(c->x, value) || !std::isfinite(value)) {
    return 1;
  } else {
    c->best.Offer(c->x, value);
  }
  std::span<double> gradient(problem.user->gradient, c->x.size());
  if (!f.Gradient(c->x, gradient)) return 1;
  problem.user->objective = value;
  return 0;
}

// The Hessian of the objective by central differences of the analytic
// gradient (one-sided where a side cannot be evaluated), packed by rows.
int EvaluateBridgeHessian(nuv::EngineBridgeRecord* bridge) {
  BridgeCallbackContext* c = ContextOf(bridge);
  if (c == nullptr) return 1;
  nuv::BridgeProblemRecord& problem = ProblemRecord(bridge);
  if (problem.result_matrix == nullptr || problem.result_matrix->packed == nullptr) return 0;
  ++c->hessian_calls;
  optimizer::ObjectiveFunctions& f = *c->request->problem.functions;
  const std::size_t n = c->x.size();
  std::vector<double>& full = c->hessian_full;
  std::vector<double>& centre = c->centre_gradient;
  full.resize(n * n);
  centre.resize(n);
  bool have_centre = false;
  c->work = c->x;
  for (std::size_t j = 0; j < n; ++j) {
    const double h = kBridgeHessianStep * std::max(1.0, std::fabs(c->x[j]));
    c->work[j] = c->x[j] + h;
    const bool forward = f.Gradient(c->work, c->gradient_plus);
    c->work[j] = c->x[j] - h;
    const bool backward = f.Gradient(c->work, c->gradient_minus);
    c->work[j] = c->x[j];
    double divisor = 2 * h;
    if (!forward || !backward) {
      if (!forward && !backward) return 1;
      if (!have_centre && !f.Gradient(c->x, centre)) return 1;
      have_centre = true;
      std::copy(centre.begin(), centre.end(), forward ? c->gradient_minus.begin() : c->gradient_plus.begin());
      divisor = h;
    }
    for (std::size_t i = 0; i < n; ++i)
      full[i * n + j] = (c->gradient_plus[i] - c->gradient_minus[i]) / divisor;
  }
  double* packed = problem.result_matrix->packed;
  for (std::size_t i = 0, k = 0; i < n; ++i) {
    for (std::size_t j = 0; j <= i; ++j, ++k) packed[k] = 0.5 * (full[i * n + j] + full[j * n + i]);
  }
  return 0;
}

int FillBridgeLinearConstraints(nuv::EngineBridgeRecord* bridge, std::int32_t row, double* coefficients,
                                double* rhs) {
  BridgeCallbackContext* c = ContextOf(bridge);
  if (c == nullptr) return 0;
  const optimizer::LinearConstraintSet& set = c->request->problem.linear;
  const std::size_t n = c->x.size();
  std::fill(coefficients, coefficients + n, 0.0);
  if (row < 0 || static_cast<std::size_t>(row) >= c->rows.size()) return 0;
  const auto given = static_cast<std::size_t>(c->rows[static_cast<std::size_t>(row)]);
  const auto first = set.coefficients.begin() + static_cast<std::ptrdiff_t>(given * n);
  std::copy(first, first + static_cast<std::ptrdiff_t>(n), coefficients);
  *rhs = set.rhs[given];
  return 0;
}

// The nonlinear constraint values (>= 0 feasible). An infeasible value is
// handed over as it is: an interior-point engine may pass through such
// points on its way, and needs their values to come back.
int EvaluateBridgeNonlinearConstraints(nuv::EngineBridgeRecord* bridge) {
  BridgeCallbackContext* c = ContextOf(bridge);
  if (c == nullptr) return -1;
  nuv::BridgeProblemRecord& problem = ProblemRecord(bridge);
  const auto count = static_cast<std::size_t>(c->nonlinear_count);
  return c->request->problem.functions->Constraints(c->x, {problem.nonlinear_values, count}) ? 0 : 1;
}

// The run operation's result in the optimiser's terms; empty for a code
// the bridge does not define, which must never read as a convergence, and
// for a problem the engine found not set up.
std::optional<optimizer::Termination> TerminationOfBridge(int code) {
  using nuv::BridgeRunResult;
  using optimizer::Termination;
  switch (static_cast<BridgeRunResult>(code)) {
    case BridgeRunResult::kConverged:
      return Termination::kGConv;
    case BridgeRunResult::kIterationLimit:
    case BridgeRunResult::kCallLimit:
      return Termination::kIterationOrCallLimit;
    case BridgeRunResult::kTimeLimit:
      return Termination::kTimeLimit;
    case BridgeRunResult::kInfeasible:
      return Termination::kNotFeasible;
    case BridgeRunResult::kEvaluationFailed:
      return Termination::kObjectiveFailedAtSolution;
    case BridgeRunResult::kNotSolved:
      return Termination::kNoProgress;
    case BridgeRunResult::kNotSetUp:
      // Nothing ran: a set-up failure the engine has reported itself,
      // never an end of the optimisation (it once read as "not feasible").
      break;
  }
  return std::nullopt;
}

// Output: which tables the engine writes (printing on, and an NLOPTIONS
// print request or the iteration history) and under which names.
void DescribeBridgeOutput(const EngineBridgeSettings& s, const nuv::BridgeOptionsRecord& options,
                          nuv::BridgeOutputControl& control) {
  control.output_manager = s.output_manager;
  std::memcpy(control.product, "Fyn", 3);
  control.product_length = 3;
  std::memcpy(control.procedure, "kestrel", 7);
  control.procedure_length = 7;
  std::fill(std::begin(control.table_names), std::end(control.table_names), nullptr);
  const bool requested = options.print_request != nuv::kBridgePrintRequestNotGiven ||
                         options.print_detail != 0;
  if (!s.printing || s.output_manager == nullptr || (!requested && !s.iteration_history)) {
    control.suppress = 1;
    control.print_mode = nuv::kBridgePrintModeOff;
    return;
  }
  control.suppress = 0;
  using nuv::BridgeTable;
  auto name = [&control](BridgeTable table, const char* text) {
    control.table_names[static_cast<int>(table)] = text;
  };
  if (!requested) {
    name(BridgeTable::kInputOptions, "InputOptions");
    name(BridgeTable::kIterHist, "IterHist");
    name(BridgeTable::kIterStop, "IterStop");
    name(BridgeTable::kConvergenceStatus, "ConvergenceStatus");
    name(BridgeTable::kLagrange, "Lagrange");
    name(BridgeTable::kProjGrad, "ProjGrad");
    name(BridgeTable::kParameterEstimatesStart, "ParameterEstimatesStart");
    name(BridgeTable::kParameterEstimatesResults, "ParameterEstimatesResults");
    name(BridgeTable::kProblemDescription, "ProblemDescription");
    name(BridgeTable::kIterStart, "IterStart");
    name(BridgeTable::kLinCon, "LinCon");
    name(BridgeTable::kLinConSol, "LinConSol");
    control.print_mode = nuv::kBridgePrintModeChosen;
  }
  name(BridgeTable::kLinConDel, "LinConDel");
}

// The active set in the optimiser's terms from the bridge's result records.
void ReadBridgeActiveSet(const nuv::BridgeProblemRecord& problem, const optimizer::OptimizerRequest& request,
                         int n, const BridgeCallbackContext& context, optimizer::OptimizerOutcome& outcome) {
  using Kind = optimizer::ActiveConstraint::Kind;
  const optimizer::LinearConstraintSet& set = request.problem.linear;
  const int rows = static_cast<int>(context.rows.size());
  const int constraints = rows + context.nonlinear_count;
  const double* result = problem.result->result_vector;
  const double* bound_multipliers = result + n + constraints;
  const auto un = static_cast<std::size_t>(n);
  for (std::size_t i = 0; i < un && !set.lower.empty(); ++i) {
    const double x = outcome.solution[i];
    const bool at_lower = x == set.lower[i];
    const bool at_upper = x == set.upper[i];
    if (at_lower && at_upper) {
      outcome.active_set.push_back({Kind::kFixed, static_cast<int>(i), bound_multipliers[i]});
    } else if (at_lower) {
      outcome.active_set.push_back({Kind::kLowerBound, static_cast<int>(i), bound_multipliers[i]});
    } else if (at_upper) {
      outcome.active_set.push_back({Kind::kUpperBound, static_cast<int>(i), bound_multipliers[i]});
    }
  }
  for (int c = 0; c < constraints; ++c) {
    if (problem.evaluation->active_list[c] != nuv::kBridgeConstraintActive) continue;
    const double multiplier = result[n + c];
    if (c < rows) {
      outcome.active_set.push_back({Kind::kLinearRow, context.rows[static_cast<std::size_t>(c)], multiplier});
    } else {
      outcome.active_set.push_back({Kind::kNonlinear, c - rows, multiplier});
    }
  }
}

// The objective, its derivatives, the bounds, the linear rows and the
// nonlinear constraints (none under IGNORE_NONLIN$, which message 328/138
// tells) handed to the engine, with the callback context it reaches them
// through.
void ConnectProblem(const optimizer::OptimizerRequest& request, const EngineBridgeSettings& settings,
                    nuv::EngineBridgeRecord& bridge, nuv::EngineBridgeCallbacks& callbacks,
                    BridgeCallbackContext& context, Findings& found) {
  nuv::BridgeOptionsRecord& options = *bridge.options;
  callbacks.objective = &EvaluateBridgeObjective;
  callbacks.objective_gradient = &EvaluateBridgeObjectiveGradient;
  callbacks.hessian = &EvaluateBridgeHessian;
  const optimizer::LinearConstraintSet& set = request.problem.linear;
  const bool bounds = !set.lower.empty() && !set.upper.empty();
  options.bounds_switch = bounds ? 1 : 0;
  if (bounds) {
    options.lower_bounds = set.lower.data();
    options.upper_bounds = set.upper.data();
  }
  // The rows that restrict: one given twice would leave the engine's
  // multipliers undetermined and its steps on another path.
  context.rows = RestrictingRows(set, request.problem.start.size());
  const auto equalities = static_cast<std::int32_t>(
      std::count_if(context.rows.begin(), context.rows.end(), [&](int r) { return r < set.equalityRows; }));
  const auto rows = static_cast<std::int32_t>(context.rows.size());
  options.linear_switch = rows > 0 ? 1 : 0;
  options.linear_rows = rows;
  options.linear_equalities = equalities;
  if (rows > 0) callbacks.linear_row = &FillBridgeLinearConstraints;
  const bool ignored = settings.ignore_nonlinear && request.problem.nonlinear_count > 0;
  if (ignored) {
    found.Add(messages::kNonlinearConstraintsIgnored, request.problem.nonlinear_count);
  }
  context.nonlinear_count = ignored ? 0 : request.problem.nonlinear_count;
  const bool nonlinear = context.nonlinear_count > 0;
  options.nonlinear_switch = nonlinear ? 1 : 0;
  options.nonlinear_count = context.nonlinear_count;
  options.nonlinear_equalities = nonlinear ? request.problem.nonlinear_equality_count : 0;
  if (nonlinear) callbacks.nonlinear_constraints = &EvaluateBridgeNonlinearConstraints;
  bridge.callbacks = &callbacks;
  options.run_state = &context;
  options.engine_switches[0] = 1;
  options.engine_switches[1] = 1;
}

// The parameter names the engine's tables show (none unless there is one
// for each parameter); they point into the settings' names and must live
// as long as the run.
std::vector<nuv::BridgeParameterName> ParameterNamesFor(const EngineBridgeSettings& settings, std::size_t n) {
  std::vector<nuv::BridgeParameterName> names;
  if (settings.parameter_names.size() == n) {
    for (const std::string& text : settings.parameter_names) {
      nuv::BridgeParameterName name{};
      name.length = static_cast<std::int16_t>(std::min<std::size_t>(text.size(), 32767));
      name.text = text.data();
      names.push_back(name);
    }
  }
  return names;
}

// The engine's output: the parameter names and the tables it writes.
void ConnectOutput(const EngineBridgeSettings& settings, nuv::EngineBridgeRecord& bridge,
                   std::vector<nuv::BridgeParameterName>& names) {
  nuv::BridgeOptionsRecord& options = *bridge.options;
  options.parameter_names = names.empty() ? nullptr : names.data();
  if (auto* holder = static_cast<nuv::BridgeOutputHolder*>(bridge.output_holder)) {
    holder->names = names.empty() ? nullptr : names.data();
    if (holder->cleared_word != nullptr) *holder->cleared_word = 0;
    if (holder->control != nullptr) {
      DescribeBridgeOutput(settings, options, *holder->control);
      holder->control->output_flags = 4 | 2;
    }
  }
}

// The run's end in the outcome: the termination of the engine's run code
// (an unknown code is a finding, 688/31, and the point stays the start), the
// counts, the solution and, evaluated there once more, the objective, its
// gradient and the active set. Returns the bridge status the run leaves.
[[nodiscard]] int ReadRunEnd(int code, const optimizer::OptimizerRequest& request,
                             nuv::EngineBridgeRecord& bridge, const BridgeCallbackContext& context,
                             optimizer::OptimizerOutcome& outcome, Findings& found) {
  const nuv::EngineBridgeOperations& ops = *bridge.operations;
  const int n = static_cast<int>(request.problem.start.size());
  const auto un = static_cast<std::size_t>(n);
  int status = code;
  nuv::BridgeProblemRecord& problem = ProblemRecord(&bridge);
  const std::optional<optimizer::Termination> termination = TerminationOfBridge(code);
  if (code == nuv::BridgeRunCode(nuv::BridgeRunResult::kNotSetUp)) {
    status = Code(BridgeSetUpFailure::kSetUpFailed);
  } else if (!termination.has_value()) {
    found.Add(messages::kEngineRunCodeUnknown, code);
    status = Code(BridgeSetUpFailure::kUnknownRunResult);
  }
  outcome.termination = termination.value_or(optimizer::TerminationOf(status));
  outcome.counts.iterations = problem.evaluation->iteration_count;
  outcome.counts.function_calls = context.objective_calls + context.gradient_calls;
  outcome.counts.gradient_calls = context.gradient_calls;
  outcome.counts.hessian_calls = context.hessian_calls;
  const double* result = problem.result->result_vector;
  outcome.solution.assign(result, result + un);
  outcome.objective = *problem.evaluation->objective_cell;
  problem.evaluation_mode = nuv::kBridgeEvaluateActiveSet;
  if (!termination.has_value()) {
    // Nothing the engine left is read as a result: the point stays the start.
    outcome.solution.assign(request.problem.start.begin(), request.problem.start.end());
  } else if (code >= 0 && ops.evaluate(&bridge) != 0) {
    outcome.termination = optimizer::Termination::kObjectiveFailedAtSolution;
  } else {
    outcome.objective = *problem.evaluation->objective_cell;
    outcome.gradient.assign(problem.user->gradient, problem.user->gradient + un);
    ReadBridgeActiveSet(problem, request, n, context, outcome);
  }
  return status;
}

// A run the engine stopped at a limit where the objective cannot be
// evaluated ends at the best point it evaluated (engine_best_point.h): the
// objective and its gradient there, on no bound (the engine's points lie
// strictly inside them), with the note that says so.
void EndAtBestPoint(const optimizer::OptimizerRequest& request, const EngineBestPoint& best,
                    optimizer::OptimizerOutcome& outcome, Findings& found) {
  found.Add(messages::kEngineEndedAtBestPoint, -best.objective());
  outcome.solution.assign(best.point().begin(), best.point().end());
  outcome.objective = best.objective();
  outcome.gradient.assign(outcome.solution.size(), 0.0);
  if (!request.problem.functions->Gradient(outcome.solution, outcome.gradient)) outcome.gradient.clear();
  outcome.active_set.clear();
}

// The objective the bridge left need not be that of its end: evaluated
// there again, and the run ends at the best point when that is better.
// True when it moved the end there.
bool EndAtBestPointIfBetter(const optimizer::OptimizerRequest& request, const EngineBestPoint& best,
                            optimizer::OptimizerOutcome& outcome, Findings& found) {
  double end_objective = 0;
  const bool evaluated = request.problem.functions->Objective(outcome.solution, end_objective);
  if (!best.Betters(outcome, evaluated, end_objective)) return false;
  EndAtBestPoint(request, best, outcome, found);
  return true;
}

// The factors with which the engine's tables show the parameters, and the
// one parameter whose factor follows another's value (none when the
// request's positions do not fit its parameters).
void ConnectDisplay(const optimizer::OptimizerRequest& request, nuv::BridgeOptionsRecord& options,
                    nuv::BridgeDisplayLink& display_link) {
  const auto n = static_cast<int>(request.problem.start.size());
  options.display_scales = request.display_scales.size() == request.problem.start.size()
                               ? request.display_scales.data()
                               : nullptr;
  const optimizer::OptimizerRequest::DisplayLink& link = request.display_link;
  display_link = nuv::BridgeDisplayLink{link.position, link.power, link.two_log_unit};
  const bool linked = options.display_scales != nullptr && link.position >= 0 && link.position < n &&
                      link.power >= 0 && link.power < n;
  options.display_link = linked ? &display_link : nullptr;
}

// The engine's records no longer point into this run's storage: the
// callbacks, the callback context (also where the set-up copied it into the
// problem's user record), the parameter vector and the names.
void Disconnect(nuv::EngineBridgeRecord& bridge) {
  nuv::BridgeOptionsRecord& options = *bridge.options;
  bridge.callbacks = nullptr;
  options.run_state = nullptr;
  options.parameters = nullptr;
  options.parameter_names = nullptr;
  options.display_scales = nullptr;
  options.display_link = nullptr;
  if (auto* holder = static_cast<nuv::BridgeOutputHolder*>(bridge.output_holder)) holder->names = nullptr;
  if (bridge.problem != nullptr) {
    nuv::BridgeProblemRecord& problem = ProblemRecord(&bridge);
    if (problem.user != nullptr) problem.user->run_state = nullptr;
  }
}

// Disconnects the engine's records from the run's storage on every way out
// of a solve: a set-up the engine refuses returns before the run, and the
// records must not be left pointing into the finished call's frame.
class BridgeConnection {
 public:
  explicit BridgeConnection(nuv::EngineBridgeRecord& bridge) : bridge_(bridge) {}
  ~BridgeConnection() { Disconnect(bridge_); }
  BridgeConnection(const BridgeConnection&) = delete;
  BridgeConnection& operator=(const BridgeConnection&) = delete;

 private:
  nuv::EngineBridgeRecord& bridge_;
};

// The limit the engine chose itself that a run ending with `run_code` met.
// The call limit follows from the iteration limit where no statement set
// it: it is the engine's own only where that one is too.
EngineOwnLimitEnd OwnLimitEndOf(const BridgeLimits& limits, int run_code) {
  EngineOwnLimitEnd end;
  end.iterations = limits.default_iteration_limit &&
                   run_code == nuv::BridgeRunCode(nuv::BridgeRunResult::kIterationLimit);
  end.calls = limits.default_iteration_limit && limits.default_call_limit &&
              run_code == nuv::BridgeRunCode(nuv::BridgeRunResult::kCallLimit);
  return end;
}

}  // namespace

optimizer::OptimizerOutcome EngineBridgeSolver::Refuse(BridgeSetUpFailure failure,
                                                       optimizer::OptimizerOutcome& outcome) {
  status_ = Code(failure);
  outcome.termination = optimizer::TerminationOf(status_);
  return std::move(outcome);
}

optimizer::OptimizerOutcome EngineBridgeSolver::Solve(const optimizer::OptimizerRequest& request) {
  const auto started = std::chrono::steady_clock::now();
  optimizer::OptimizerOutcome outcome;
  outcome.solution.assign(request.problem.start.begin(), request.problem.start.end());
  status_ = 0;
  ran_ = false;
  own_limit_end_ = {};
  nuv::EngineBridgeRecord* bridge = settings_.bridge;
  if (bridge == nullptr || bridge->operations == nullptr || bridge->options == nullptr ||
      request.problem.functions == nullptr) {
    return Refuse(BridgeSetUpFailure::kNotLoaded, outcome);
  }
  const nuv::EngineBridgeOperations& ops = *bridge->operations;
  const int n = static_cast<int>(request.problem.start.size());
  const auto un = static_cast<std::size_t>(n);

  BridgeCallbackContext context;
  context.request = &request;
  context.x = outcome.solution;
  context.gradient_plus.resize(un);
  context.gradient_minus.resize(un);

  // Reset, then the NLOPTIONS statement.
  if (ops.reset(bridge) != 0) return Refuse(BridgeSetUpFailure::kSetUpFailed, outcome);
  nuv::BridgeOptionsRecord& options = *bridge->options;
  if (settings_.nloptions != nullptr &&
      ops.apply_options(bridge, &options, const_cast<nuv::ParsedStatement*>(settings_.nloptions)) != 0) {
    return Refuse(BridgeSetUpFailure::kOptionsRejected, outcome);
  }

  nuv::EngineBridgeCallbacks callbacks{};
  std::vector<nuv::BridgeParameterName> names = ParameterNamesFor(settings_, un);
  nuv::BridgeDisplayLink display_link{};
  // Declared after the storage the records point into, so that it
  // disconnects them before that storage goes.
  const BridgeConnection connection(*bridge);
  // The set-up's findings are handed over before the engine's set-up and
  // run, which write their own notes and errors to the log.
  Findings set_up_found;
  ConnectProblem(request, settings_, *bridge, callbacks, context, set_up_found);
  ConnectOutput(settings_, *bridge, names);

  // Defaults where the statement left the options unset, and the technique.
  BridgeDefaultsRequest defaults;
  defaults.model_maxiter = settings_.model_maxiter;
  defaults.model_converge = settings_.model_converge;
  const BridgeLimits limits = CompleteBridgeOptionDefaults(options, defaults);
  iteration_limit_ = static_cast<int>(options.iteration_limit);
  call_limit_ = limits.call_limit;
  const BridgeTechniqueChoice technique = ChooseBridgeTechnique(
      options.technique, settings_.garch_trust_region, context.nonlinear_count > 0);
  if (technique.substituted) set_up_found.Add(messages::kTechniqueReplacedByQuasiNewton);
  options.technique = technique.technique;
  options.no_minimum_shown = request.no_minimum_shown ? 1 : 0;
  options.parameters = context.x.data();
  ConnectDisplay(request, options, display_link);
  HandOver(settings_.findings, set_up_found);
  if (ops.set_up(bridge, n) != 0) return Refuse(BridgeSetUpFailure::kSetUpFailed, outcome);
  ProblemRecord(bridge).settings->tolerance = 1e-8;

  ran_ = true;
  const bool bounds_only = request.problem.linear.rhs.empty() && context.nonlinear_count == 0;
  context.best = EngineBestPoint(bounds_only);
  // The run end's findings are handed over when the solve ends: the own
  // optimiser may run next within the same fit (likelihood_solve.h).
  Findings run_end_found;
  const int run_code = ops.run(bridge);
  status_ = ReadRunEnd(run_code, request, *bridge, context, outcome, run_end_found);
  bool at_best_point = false;
  if (context.best.known() && EngineBestPoint::LimitEnd(outcome)) {
    at_best_point = EndAtBestPointIfBetter(request, context.best, outcome, run_end_found);
  }
  if (!at_best_point) own_limit_end_ = OwnLimitEndOf(limits, run_code);
  outcome.elapsed_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  HandOver(settings_.findings, run_end_found);
  return outcome;
}

}  // namespace kestrel::variance
