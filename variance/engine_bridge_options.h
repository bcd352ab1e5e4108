#pragma once
// The procedure's part of the engine bridge's options: the defaults it
// writes where the NLOPTIONS statement left a field unset, the limits of
// the optimisation those defaults imply, and the technique the engine is
// given. A MODEL option counts as given when the MODEL statement wrote it
// (its slot is present), not when its value differs from the default: the
// statement pass fills MAXITER=50 and CONVERGE=0.001 in either case.
#include <cstdint>
#include <optional>

#include "interface/engine_bridge.h"

namespace kestrel {

struct BridgeDefaultsRequest {
  std::optional<double> model_maxiter;   // MAXITER= as the MODEL statement wrote it
  std::optional<double> model_converge;  // CONVERGE= as the MODEL statement wrote it
  double context_call_limit = -1;        // the context's function-call limit; < 0: none
};

// The limits the run keeps besides the options record: for the run state's
// MAXITER and the context. `recomputed` is false when a MODEL MAXITER=
// stood for the bridge's limit and the context keeps what it had.
struct BridgeLimits {
  bool recomputed = false;
  // Neither the NLOPTIONS statement nor the MODEL statement set MAXITER=:
  // the iteration limit is the engine's default.
  bool default_iteration_limit = false;
  // No statement set the function-call limit: it is the context's or the
  // engine's default.
  bool default_call_limit = false;
  int iteration_limit = 0;
  int minimum_iterations = -1;
  double call_limit = 0;
};

// Writes the defaults into the options record where the statement left
// them unset.
BridgeLimits CompleteBridgeOptionDefaults(nuv::BridgeOptionsRecord& options,
                                          const BridgeDefaultsRequest& request);

// The context's limits for an iteration limit of n: minimum iterations 5
// above 15 (else none), function calls 2500 below 25, 7000 above 70, else
// 100 n.
BridgeLimits LimitsForIterations(int n);

// The engine's technique for an NLOPTIONS TECH= code (0 when not given):
// the trust region for TECH=TRUREG or GARCH=(TR) unless the problem has
// nonlinear constraints, else quasi-Newton; `substituted` says that a
// technique asked for is not the one used (message 688/30).
struct BridgeTechniqueChoice {
  std::int32_t technique = 0;
  bool substituted = false;
};
BridgeTechniqueChoice ChooseBridgeTechnique(std::int32_t nloptions_code, bool garch_trust_region,
                                            bool nonlinear_constraints);

}  // namespace kestrel
