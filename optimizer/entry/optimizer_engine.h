#pragma once
// What solves an optimiser request: the module's own optimiser
// (RunOptimizer, the default of every caller) or another engine behind the
// same request and outcome, such as the host's optimisation engine reached
// through the bridge (engine_bridge_solver.h). A driver that takes an
// engine hands it the request it would give RunOptimizer and reads the
// outcome the same way, so both paths share one problem, one feasible set
// and one set of objective, gradient and constraint functions.
#include <limits>

#include "optimizer/entry/optimizer_entry.h"

namespace kestrel::optimizer {

class OptimizerEngine {
 public:
  virtual ~OptimizerEngine() = default;
  virtual OptimizerOutcome Solve(const OptimizerRequest& request) = 0;
  // The engine's own status of its last Solve (the bridge's set-up codes
  // -1001 to -1004 end a model without a message of the driver); 0 none.
  virtual int BridgeStatus() const { return 0; }
  // The limits the last Solve ran under, when the engine chose its own
  // (not the request's): negative when it did not.
  virtual double IterationLimit() const { return -1; }
  virtual double CallLimit() const { return -1; }
  // The last Solve ended at the iteration limit the engine chose itself (no
  // statement set one), at the point where the engine stopped.
  virtual bool EndedAtDefaultIterationLimit() const { return false; }
  // The last Solve ended at the function-call limit the engine chose itself
  // (no statement set it, nor an iteration limit it follows from), at the
  // point where the engine stopped.
  virtual bool EndedAtDefaultCallLimit() const { return false; }
  // The time limit (seconds) the last Solve ran under; infinite: none.
  virtual double TimeLimit() const { return std::numeric_limits<double>::infinity(); }
};

}  // namespace kestrel::optimizer
