#include "host/extensions/nuvnlobr/engine_bridge.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "host/core/session.h"
#include "host/extensions/nuvnlobr/bridge_evaluator.h"
#include "host/extensions/nuvnlobr/bridge_problem.h"
#include "host/extensions/nuvnlobr/bridge_solution.h"
#include "host/extensions/nuvnlobr/bridge_tables.h"
#include "host/extensions/nuvnlobr/engine_options.h"
#include "host/extensions/nuvnlobr/ipopt_engine.h"
#include "host/extensions/nuvnlobr/row_feasible_start.h"
#include "host/extensions/nuvnlobr/start_point_run.h"

namespace nuvhost::nuvnlobr {

namespace {

constexpr std::uint8_t kDirectionMinimise = 1;

// An option double the procedure left unset (not finite) or out of range
// takes the engine's default.
double BridgeOptionOr(double value, double fallback) {
  return std::isfinite(value) && value > 0 ? value : fallback;
}

constexpr double kBridgeDefaultIterationLimit = 200;

// The iteration limit the procedure wrote, 0 included (MAXITER=0: the
// problem at its start); the default when it wrote none (not finite) or a
// negative one.
double IterationLimitOf(const nuv::BridgeOptionsRecord& options) {
  const double value = options.iteration_limit;
  return std::isfinite(value) && value >= 0 ? value : kBridgeDefaultIterationLimit;
}
// An objective limit of this size or more is the "no limit" default:
// sqrt(DBL_MAX), correctly rounded by the square root (the module's
// machine_constants.h calls it kRootLargest; the host cannot include it).
const double kBridgeNoObjectiveLimit = std::sqrt(std::numeric_limits<double>::max());

// The objective limit in force: a finite value below the "no limit"
// default ends the run once a feasible iterate reaches it.
double ObjectiveLimitOf(const nuv::BridgeOptionsRecord& options) {
  const double limit = options.objective_limit;
  if (!std::isfinite(limit) || std::fabs(limit) >= kBridgeNoObjectiveLimit) {
    return -std::numeric_limits<double>::infinity();
  }
  return limit;
}
constexpr double kBridgeDefaultCallLimit = 1000;
constexpr double kBridgeDefaultConvergence = 1e-5;
// The convergence criterion is a relative gradient measure; Ipopt's
// optimality error is an absolute one after its own scaling, so it is asked
// for a thousandth of the criterion (1e-8 at the default).
constexpr double kIpoptToleranceFactor = 1e-3;

// The problem records of each bridge record, made by the reset operation.
std::map<nuv::EngineBridgeRecord*, std::unique_ptr<ProblemStorage>>& LiveProblems() {
  static std::map<nuv::EngineBridgeRecord*, std::unique_ptr<ProblemStorage>> live;
  return live;
}

ProblemStorage* ProblemOf(nuv::EngineBridgeRecord* bridge) {
  auto found = LiveProblems().find(bridge);
  if (found == LiveProblems().end() || bridge->problem != found->second->record()) return nullptr;
  return found->second.get();
}

// The release operation clears the record's problem pointer; the end of
// the step only drops the records, as the bridge record itself may be gone
// by then.
void FreeProblem(nuv::EngineBridgeRecord* bridge, bool clear_record) {
  auto found = LiveProblems().find(bridge);
  if (found == LiveProblems().end()) return;
  if (clear_record && bridge->problem == found->second->record()) bridge->problem = nullptr;
  LiveProblems().erase(found);
}

void LogBridgeEngine(LogLevel level, const std::string& text) {
  if (Session::HasCurrent()) Session::Current().Log(level, text);
}

// What the entry routine gives one bridge record: the options record, the
// output holder with its output-control record, and the options the
// NLOPTIONS statement set beyond the record's fields.
struct ModuleRecords {
  nuv::BridgeOptionsRecord options{};
  nuv::BridgeOutputHolder holder{};
  nuv::BridgeOutputControl control{};
  std::int64_t cleared_word = 0;
  EngineOptionSet statement;
};

std::map<nuv::BridgeOptionsRecord*, std::unique_ptr<ModuleRecords>>& LiveOptionRecords() {
  static std::map<nuv::BridgeOptionsRecord*, std::unique_ptr<ModuleRecords>> live;
  return live;
}

ModuleRecords* RecordsOf(nuv::BridgeOptionsRecord* options) {
  auto found = LiveOptionRecords().find(options);
  return found == LiveOptionRecords().end() ? nullptr : found->second.get();
}

void FreeOptionRecord(nuv::BridgeOptionsRecord* options) { LiveOptionRecords().erase(options); }

void Release(nuv::EngineBridgeRecord* bridge) {
  if (bridge == nullptr) return;
  FreeProblem(bridge, true);
  FreeOptionRecord(bridge->options);
  bridge->options = nullptr;
  bridge->output_holder = nullptr;
  bridge->operations = nullptr;
}

// Objective and gradient at the start, for the tables of the start.
void EvaluateStart(BridgeEvaluator& evaluator, const double* parameters, EngineReport& report) {
  const auto n = static_cast<std::size_t>(evaluator.shape().parameters);
  report.start.assign(parameters, parameters + n);
  report.start_gradient.assign(n, 0.0);
  report.start_evaluated = evaluator.ObjectiveGradient(report.start, report.start_objective,
                                                       report.start_gradient);
}

// The engine starts from the problem's solution record. A start beyond a
// linear inequality row is moved inside first (row_feasible_start.h): the
// engine itself moves it off its bounds only, and an objective without a
// value there would end the run at its first evaluation.
void PlaceStartWithinRows(BridgeEvaluator& evaluator, std::span<double> start) {
  if (evaluator.shape().linear_rows == 0) return;
  switch (MoveStartIntoRows(LinearRegionOf(evaluator), start)) {
    case StartInRows::kInside:
      return;
    case StartInRows::kMoved:
      // The words of the procedure's own optimiser, which moves its start
      // the same way: the log reads alike on both paths.
      LogBridgeEngine(LogLevel::Note,
                      "The start values were moved into the feasible region of the bounds and linear "
                      "constraints.");
      return;
    case StartInRows::kNotFound:
      LogBridgeEngine(LogLevel::Note,
                      "The start values violate a linear constraint, and no point within the linear "
                      "constraints was found: the optimisation engine starts from them as given.");
      return;
  }
}

// The run of a problem that was not set up: the procedure ends the model
// without a message of its own, so the engine says why.
int NotSetUp() {
  LogBridgeEngine(LogLevel::Error,
                  "The optimisation engine was asked to solve a problem that was not set up.");
  return nuv::BridgeRunCode(nuv::BridgeRunResult::kNotSetUp);
}

int Run(nuv::EngineBridgeRecord* bridge) {
  ProblemStorage* storage = bridge != nullptr ? ProblemOf(bridge) : nullptr;
  if (storage == nullptr || bridge->options == nullptr) return NotSetUp();
  const nuv::BridgeOptionsRecord& options = *bridge->options;
  ModuleRecords* records = RecordsOf(bridge->options);
  const ProblemShape& shape = storage->shape();
  nuv::BridgeProblemRecord& problem = *storage->record();
  const double* parameters = options.parameters;
  if (parameters == nullptr) return NotSetUp();
  std::copy(parameters, parameters + shape.parameters, problem.evaluation->solution);
  BridgeEvaluator evaluator(bridge, *storage);
  if (!evaluator.Ready()) {
    LogBridgeEngine(LogLevel::Error,
                    "The optimisation engine was given a problem without its evaluation routines.");
    return nuv::BridgeRunCode(nuv::BridgeRunResult::kNotSetUp);
  }
  const EngineOptionSet* statement = records != nullptr ? &records->statement : nullptr;
  if (statement != nullptr)
    evaluator.SetActiveTolerances(statement->active_slack, statement->negative_multiplier);
  EngineSettings settings;
  const std::int32_t technique = options.technique;
  // The trust region takes the callback's Hessian of the objective, which
  // is the Lagrangian's only without nonlinear constraints.
  settings.callback_hessian = technique == nuv::kBridgeTechniqueTrustRegion && shape.nonlinear == 0;
  settings.iteration_limit = static_cast<int>(problem.limits->iteration_limit);
  settings.call_limit = static_cast<int>(problem.limits->call_limit);
  const double convergence = BridgeOptionOr(options.convergence, kBridgeDefaultConvergence);
  settings.tolerance = kIpoptToleranceFactor * convergence;
  settings.relative_gradient = convergence;
  settings.objective_limit = ObjectiveLimitOf(options);
  settings.criteria = statement;
  settings.second_method_after_stall = options.no_minimum_shown == 0;

  const std::int32_t print_request = options.print_request;
  const nuv::BridgeOutputControl* control = records != nullptr ? &records->control : nullptr;
  const std::vector<ChosenTable> tables = ChooseEngineTables(control, print_request);
  EngineReport report;
  if (!tables.empty()) EvaluateStart(evaluator, parameters, report);

  // MAXITER=0 asks for the problem at the start, as the procedure's own
  // optimiser gives it.
  if (settings.iteration_limit != 0) {
    PlaceStartWithinRows(evaluator,
                         std::span(problem.evaluation->solution, static_cast<std::size_t>(shape.parameters)));
  }
  const EngineOutcome outcome = settings.iteration_limit == 0
                                    ? EvaluateAtStart(evaluator, std::span(parameters, shape.parameters))
                                    : SolveWithEngine(evaluator, settings);
  problem.evaluation->iteration_count = outcome.iterations;
  if (outcome.code == nuv::BridgeRunResult::kNotSetUp) {
    LogBridgeEngine(LogLevel::Error, outcome.reason);
    return nuv::BridgeRunCode(outcome.code);
  }
  storage->MarkSolved();
  if (!tables.empty()) {
    report.options = statement;
    report.callback_hessian = settings.callback_hessian;
    report.convergence = convergence;
    report.iteration_limit = settings.iteration_limit;
    report.call_limit = settings.call_limit;
    report.print_parameters = options.print_detail != 0;
    report.outcome = &outcome;
    report.solved = true;
    report.display_scales = options.display_scales;
    report.display_link = options.display_link;
    const nuv::BridgeParameterName* names = options.parameter_names;
    if (names == nullptr && records != nullptr) names = records->holder.names;
    if (!DeliverEngineTables(*control, tables, evaluator, names, report)) {
      LogBridgeEngine(
          LogLevel::Warning,
          "The optimisation engine could not reach the procedure's output: its tables are not shown.");
    }
  }
  return nuv::BridgeRunCode(outcome.code);
}

int Evaluate(nuv::EngineBridgeRecord* bridge) {
  ProblemStorage* storage = bridge != nullptr ? ProblemOf(bridge) : nullptr;
  if (storage == nullptr || !storage->solved()) return 1;
  BridgeEvaluator evaluator(bridge, *storage);
  if (!evaluator.Ready()) return 1;
  if (const ModuleRecords* records = RecordsOf(bridge->options)) {
    evaluator.SetActiveTolerances(records->statement.active_slack, records->statement.negative_multiplier);
  }
  nuv::BridgeProblemRecord& problem = *storage->record();
  std::span<const double> solution(problem.evaluation->solution,
                                   static_cast<std::size_t>(storage->shape().parameters));
  switch (problem.evaluation_mode) {
    case nuv::kBridgeEvaluateActiveSet:
      return RefreshActiveSet(evaluator) ? 0 : 1;
    case nuv::kBridgeEvaluateHessian:
      return evaluator.DifferenceHessian(solution, problem.settings->tolerance) ? 0 : 1;
    case nuv::kBridgeEvaluateCallbackMatrix:
      return evaluator.CallbackMatrix(solution) ? 0 : 1;
    default:
      LogBridgeEngine(LogLevel::Error, "The optimisation engine was asked for evaluation mode " +
                                           std::to_string(problem.evaluation_mode) +
                                           ", which it does not know.");
      return 1;
  }
}

int Reset(nuv::EngineBridgeRecord* bridge) {
  if (bridge == nullptr) return 1;
  auto& slot = LiveProblems()[bridge];
  if (slot == nullptr) {
    slot = std::make_unique<ProblemStorage>();
    if (Session::HasCurrent()) Session::Current().AtStepEnd([bridge] { FreeProblem(bridge, false); });
  }
  slot->Clear();
  bridge->problem = slot->record();
  if (bridge->options != nullptr) bridge->options->no_minimum_shown = 0;
  // A new problem starts from the engine's defaults: what an earlier
  // problem's NLOPTIONS statement or defaults set is unset again, so the
  // procedure can tell what the statement of this problem gives.
  if (ModuleRecords* records = RecordsOf(bridge->options)) {
    ClearStatementFields(records->options);
    records->statement = EngineOptionSet{};
  }
  return 0;
}

// Reads the NLOPTIONS statement into the options record. A value the
// engine cannot work with is an error naming the option and the value, and
// rejects the statement (nonzero); options the engine does not use are
// named in notes. No option makes this host open a file or a connection.
int ApplyOptions(nuv::EngineBridgeRecord* bridge, nuv::BridgeOptionsRecord* options, void* statement) {
  if (bridge == nullptr || options == nullptr) return 1;
  ModuleRecords* records = RecordsOf(options);
  if (records == nullptr) return 1;
  if (statement == nullptr) return 0;
  const NloptionsReading reading = ReadNloptions(*static_cast<const nuv::ParsedStatement*>(statement),
                                                 records->options, records->statement);
  for (const std::string& error : reading.errors) LogBridgeEngine(LogLevel::Error, error);
  if (!reading.accepted()) return 1;
  for (const std::string& note : reading.notes) LogBridgeEngine(LogLevel::Note, note);
  return 0;
}

// Sizes the problem's records from the options record, now complete, and
// fixes its limits.
int SetUp(nuv::EngineBridgeRecord* bridge, std::int32_t parameter_count) {
  if (bridge == nullptr || parameter_count < 0 || bridge->options == nullptr) return 1;
  ProblemStorage* storage = ProblemOf(bridge);
  if (storage == nullptr) return 1;
  nuv::BridgeOptionsRecord& options = *bridge->options;
  options.parameter_count = parameter_count;
  ProblemShape shape;
  if (!ReadProblemShape(options, shape)) return 1;
  storage->Size(shape);
  // The callbacks reach the procedure's run state through the user record.
  storage->record()->user->run_state = options.run_state;
  nuv::BridgeLimits& limits = *storage->record()->limits;
  limits.iteration_limit = std::trunc(IterationLimitOf(options));
  limits.call_limit = std::trunc(BridgeOptionOr(options.call_limit, kBridgeDefaultCallLimit));
  return 0;
}

constexpr nuv::EngineBridgeOperations kOperations = {
    &Release, &Run, &Reset, &ApplyOptions, &SetUp, {}, &Evaluate,
};

}  // namespace

std::size_t OpenOptionRecords() { return LiveOptionRecords().size(); }
std::size_t OpenProblemRecords() { return LiveProblems().size(); }

int Enter(nuv::EngineBridgeRecord* bridge, std::int64_t*) {
  if (bridge == nullptr) return 1;
  // Zero-filled, as every block the module receives from this host.
  auto records = std::make_unique<ModuleRecords>();
  nuv::BridgeOptionsRecord* options = &records->options;
  ClearStatementFields(*options);
  options->objective_limit_direction = kDirectionMinimise;
  records->holder.control = &records->control;
  records->holder.cleared_word = &records->cleared_word;
  bridge->output_holder = &records->holder;
  LiveOptionRecords().emplace(options, std::move(records));
  if (Session::HasCurrent()) Session::Current().AtStepEnd([options] { FreeOptionRecord(options); });
  bridge->options = options;
  bridge->operations = &kOperations;
  return 0;
}

}  // namespace nuvhost::nuvnlobr
