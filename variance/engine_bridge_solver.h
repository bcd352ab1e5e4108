#pragma once
// The host's optimisation engine, reached through the bridge module the
// statement pass loaded (interface/engine_bridge.h), as an OptimizerEngine:
// it describes the driver's request to the bridge (bounds, linear rows,
// nonlinear constraints, option defaults, technique, printed tables),
// evaluates through the request's own objective, gradient and constraint
// functions (the one set the module's optimiser uses too), runs the engine
// and returns the outcome in the optimiser's terms: solution, objective,
// active set with multipliers, counts and termination.
//
// A set-up that fails leaves one of the bridge's set-up codes as its status
// (BridgeSetUpFailure, variance/bridge_status.h).
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "interface/engine_bridge.h"
#include "interface/output_delivery.h"
#include "interface/statements.h"
#include "module/host/findings.h"
#include "optimizer/entry/optimizer_engine.h"
#include "variance/bridge_status.h"

namespace kestrel::variance {

struct EngineBridgeSettings {
  nuv::EngineBridgeRecord* bridge = nullptr;
  const nuv::ParsedStatement* nloptions = nullptr;  // the step's NLOPTIONS statement, if any
  // MAXITER= and CONVERGE= as the MODEL statement wrote them (empty: not written).
  std::optional<double> model_maxiter;
  std::optional<double> model_converge;
  bool garch_trust_region = false;  // GARCH=(TR) or OPTMETHOD=TRUREG
  // The NLOPTIONS statement's MAXTIME= (seconds), which the engine applies
  // itself: kept to name it where a run stops on it. Infinite: not given.
  double time_limit = std::numeric_limits<double>::infinity();
  // IGNORE_NONLIN$: the engine is given the problem without its nonlinear
  // constraints (message 328/138 says so when there are any).
  bool ignore_nonlinear = false;
  // Output: with printing and a print request of the NLOPTIONS statement or
  // the iteration history, the engine writes its tables through this output
  // manager into the group the caller holds open (OptimizationDetail).
  bool printing = false;
  bool iteration_history = false;
  nuv::OutputManager* output_manager = nullptr;
  std::vector<std::string> parameter_names;  // n names, or empty
  // Told of the engine's findings at the end of each phase of the solve:
  // 328/138 and 688/30 when the set-up ends, before the engine's own set-up
  // and run, which write notes, errors and tables as they go; 688/31 and
  // 328/566 when the solve ends, before the module's own optimiser may run
  // from the start within the same fit (likelihood_solve.h). Empty: the
  // findings are dropped.
  FindingsReceiver findings;
};

// Which limit the engine chose itself a run ended at, where it stopped (an
// end moved to the engine's best point is not one): the iteration limit
// when no statement set one; the call limit when no statement set it nor
// the iteration limit it follows from.
struct EngineOwnLimitEnd {
  bool iterations = false;
  bool calls = false;
};

class EngineBridgeSolver final : public optimizer::OptimizerEngine {
 public:
  explicit EngineBridgeSolver(EngineBridgeSettings settings) : settings_(std::move(settings)) {}

  optimizer::OptimizerOutcome Solve(const optimizer::OptimizerRequest& request) override;
  int BridgeStatus() const override { return status_; }
  double IterationLimit() const override { return ran_ ? iteration_limit_ : -1; }
  double CallLimit() const override { return ran_ ? call_limit_ : -1; }
  bool EndedAtDefaultIterationLimit() const override { return own_limit_end_.iterations; }
  bool EndedAtDefaultCallLimit() const override { return own_limit_end_.calls; }
  double TimeLimit() const override { return settings_.time_limit; }

  // After Solve: whether the engine ran and the limits it ran under.
  bool ran() const { return ran_; }
  int iteration_limit() const { return iteration_limit_; }
  double call_limit() const { return call_limit_; }

 private:
  // Ends a Solve the engine could not be set up for: the status tells why,
  // the outcome's termination is that status and its point the start.
  optimizer::OptimizerOutcome Refuse(BridgeSetUpFailure failure, optimizer::OptimizerOutcome& outcome);

  EngineBridgeSettings settings_;
  int status_ = 0;
  bool ran_ = false;
  int iteration_limit_ = 0;
  double call_limit_ = 0;
  EngineOwnLimitEnd own_limit_end_;
};

}  // namespace kestrel::variance
