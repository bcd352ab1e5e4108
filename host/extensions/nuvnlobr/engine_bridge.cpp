#include "host/extensions/nuvnlobr/engine_bridge.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>

#include "host/core/session.h"
#include "host/extensions/nuvnlobr/bridge_evaluator.h"
#include "host/extensions/nuvnlobr/bridge_problem.h"
#include "host/extensions/nuvnlobr/bridge_solution.h"
#include "host/extensions/nuvnlobr/ipopt_engine.h"

namespace nuvhost::nuvnlobr {

namespace {

// Option doubles the procedure fills with its defaults: a value whose
// exponent bits are all ones means "not set".
constexpr std::size_t kUnsetDoubles[] = {208, 224, 304, 328, 352, 384, 640};
constexpr std::uint8_t kDirectionMinimise = 1;

void PutInt(std::uint8_t* record, std::size_t at, std::int32_t value) {
  std::memcpy(record + at, &value, sizeof value);
}
void PutDouble(std::uint8_t* record, std::size_t at, double value) {
  std::memcpy(record + at, &value, sizeof value);
}

template <typename T>
T ReadBridgeOption(const std::uint8_t* record, std::size_t at) {
  T value{};
  std::memcpy(&value, record + at, sizeof value);
  return value;
}

// An option double the procedure left unset (not finite) or out of range
// takes the engine's default.
double BridgeOptionOr(const std::uint8_t* options, std::size_t at, double fallback) {
  const double value = ReadBridgeOption<double>(options, at);
  return std::isfinite(value) && value > 0 ? value : fallback;
}

constexpr double kBridgeDefaultIterationLimit = 200;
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

std::set<std::uint8_t*>& LiveOptionRecords() {
  static std::set<std::uint8_t*> live;
  return live;
}

void FreeOptionRecord(std::uint8_t* options) {
  if (LiveOptionRecords().erase(options) != 0) delete[] options;
}

void Release(nuv::EngineBridgeRecord* bridge) {
  if (bridge == nullptr) return;
  FreeProblem(bridge, true);
  FreeOptionRecord(bridge->options);
  bridge->options = nullptr;
  bridge->operations = nullptr;
}

int Run(nuv::EngineBridgeRecord* bridge) {
  ProblemStorage* storage = bridge != nullptr ? ProblemOf(bridge) : nullptr;
  if (storage == nullptr || bridge->options == nullptr) return nuv::kBridgeRunNotSetUp;
  namespace o = nuv::bridge_options;
  const std::uint8_t* options = bridge->options;
  const ProblemShape& shape = storage->shape();
  nuv::BridgeProblemRecord& problem = *storage->record();
  const auto* parameters = ReadBridgeOption<const double*>(options, o::kParameterVector);
  if (parameters == nullptr) return nuv::kBridgeRunNotSetUp;
  std::copy(parameters, parameters + shape.parameters, problem.evaluation->solution);
  BridgeEvaluator evaluator(bridge, *storage);
  if (!evaluator.Ready()) {
    LogBridgeEngine(LogLevel::Error,
                    "The optimisation engine was given a problem without its evaluation routines.");
    return nuv::kBridgeRunNotSetUp;
  }
  EngineSettings settings;
  const std::int32_t technique = ReadBridgeOption<std::int32_t>(options, o::kTechnique);
  // The trust region takes the callback's Hessian of the objective, which
  // is the Lagrangian's only without nonlinear constraints.
  settings.callback_hessian = technique == nuv::kBridgeTechniqueTrustRegion && shape.nonlinear == 0;
  settings.iteration_limit = static_cast<int>(problem.limits->iteration_limit);
  settings.call_limit = static_cast<int>(problem.limits->call_limit);
  settings.tolerance = kIpoptToleranceFactor *
                       BridgeOptionOr(options, o::kConvergence, kBridgeDefaultConvergence);
  const EngineOutcome outcome = SolveWithIpopt(evaluator, settings);
  problem.evaluation->iteration_count = outcome.iterations;
  storage->MarkSolved();
  return outcome.code;
}

int Evaluate(nuv::EngineBridgeRecord* bridge) {
  ProblemStorage* storage = bridge != nullptr ? ProblemOf(bridge) : nullptr;
  if (storage == nullptr || !storage->solved()) return 1;
  BridgeEvaluator evaluator(bridge, *storage);
  if (!evaluator.Ready()) return 1;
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
  return 0;
}

// The NLOPTIONS statement is accepted as it stands: no option of it makes
// this host open a file or a connection.
int ApplyOptions(nuv::EngineBridgeRecord*, void*, void*) { return 0; }

// Sizes the problem's records from the options record, now complete, and
// fixes its limits.
int SetUp(nuv::EngineBridgeRecord* bridge, std::int32_t parameter_count) {
  if (bridge == nullptr || parameter_count < 0 || bridge->options == nullptr) return 1;
  ProblemStorage* storage = ProblemOf(bridge);
  if (storage == nullptr) return 1;
  namespace o = nuv::bridge_options;
  std::memcpy(bridge->options + o::kParameterCount, &parameter_count, sizeof parameter_count);
  ProblemShape shape;
  if (!ReadProblemShape(bridge->options, shape)) return 1;
  storage->Size(shape);
  // The callbacks reach the procedure's run state through the user record.
  storage->record()->user->run_state = ReadBridgeOption<void*>(bridge->options, o::kRunState);
  nuv::BridgeLimits& limits = *storage->record()->limits;
  limits.iteration_limit = std::trunc(
      BridgeOptionOr(bridge->options, o::kIterationLimit, kBridgeDefaultIterationLimit));
  limits.call_limit = std::trunc(BridgeOptionOr(bridge->options, o::kCallLimit, kBridgeDefaultCallLimit));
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
  auto* options = new std::uint8_t[nuv::kBridgeOptionsRecordSize]();
  PutInt(options, nuv::kBridgeOptionsPrintRequest, nuv::kBridgePrintRequestNotGiven);
  for (std::size_t at : kUnsetDoubles) PutDouble(options, at, std::numeric_limits<double>::quiet_NaN());
  options[nuv::kBridgeOptionsDirectionByte] = kDirectionMinimise;
  LiveOptionRecords().insert(options);
  if (Session::HasCurrent()) Session::Current().AtStepEnd([options] { FreeOptionRecord(options); });
  bridge->options = options;
  bridge->operations = &kOperations;
  return 0;
}

}  // namespace nuvhost::nuvnlobr
