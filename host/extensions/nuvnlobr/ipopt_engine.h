#pragma once
// The bridge's optimisation engine: Ipopt, an interior-point solver for
// bounds, linear and nonlinear constraints. Quasi-Newton problems use its
// limited-memory quasi-Newton Hessian; trust-region problems (no nonlinear
// constraints) the Hessian the procedure's callback hands over.
#include "host/extensions/nuvnlobr/bridge_evaluator.h"

namespace nuvhost::nuvnlobr {

struct EngineSettings {
  bool callback_hessian = false;  // trust region: the callback's matrix
  int iteration_limit = 200;
  int call_limit = 1000;
  double tolerance = 1e-8;  // Ipopt's scaled optimality error
};

struct EngineOutcome {
  int code = 0;  // the run operation's result (interface/engine_bridge.h)
  int iterations = 0;
};

// Solves the problem from the start in the parameter vector; on every
// result with a point the solution, multipliers and active list are stored.
EngineOutcome SolveWithIpopt(BridgeEvaluator& evaluator, const EngineSettings& settings);

}  // namespace nuvhost::nuvnlobr
