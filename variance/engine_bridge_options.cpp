/*
 * Fills the gaps an NLOPTIONS statement left in the engine's options record and picks the engine's
 * technique. A value already in the record wins over the MODEL statement's, which wins over the
 * constants here. The iteration limit is settled first, because the function-call limit may be
 * derived from it. The technique is chosen separately and returned, not written to the record.
 */
#include "variance/engine_bridge_options.h"

#include <cmath>

#include "interface/engine_bridge.h"
#include "interface/kestrel_options.h"
#include "module/machine_constants.h"

namespace kestrel {

namespace {

// NLOPTIONS TECH= codes the engine takes as they are.
constexpr std::int32_t kTechniqueNotGiven = 0;
constexpr std::int32_t kTechniqueNone = 1;
constexpr std::int32_t kTechniqueQuanew = 10;

constexpr double kDefaultIterationLimit = 200;
constexpr double kDefaultCallLimit = 1000;
// CONVERGE= where the MODEL statement does not give it, for the engine.
constexpr double kDefaultConvergence = kestrel_options::model_default::kConvergeEngine;
constexpr double kDefaultRootRoundoffTolerance = machine::kRootUnitRoundoffTimes1eMinus1Decimal;
constexpr double kDefaultCoarseTolerance = 1e-8;
constexpr double kDefaultFineTolerance = 1e-16;
constexpr std::int32_t kEngineCount = 10;
constexpr double kNoObjectiveLimit = machine::kRootLargest;

// A double the statement left unset has all exponent bits one.
bool BridgeOptionUnset(double field) { return !std::isfinite(field); }
// Infinities count as unset as well as NaN; zero and negative values are finite and stay as given.
void DefaultBridgeOption(double& field, double value) {
  if (BridgeOptionUnset(field)) field = value;
}

}  // namespace

BridgeLimits LimitsForIterations(int n) {
  constexpr int kFewIterations = 25;
  constexpr int kManyIterations = 70;
  constexpr int kMinimumAbove = 15;
  BridgeLimits limits;
  limits.recomputed = true;
  limits.iteration_limit = n;
  limits.minimum_iterations = n > kMinimumAbove ? 5 : -1;
  // The pieces meet without a jump: n = 25 gives 100 * 25 = 2500 and n = 70 gives 7000, the two
  // constant values.
  if (n < kFewIterations) {
    limits.call_limit = 2500;
  } else if (n > kManyIterations) {
    limits.call_limit = 7000;
  } else {
    limits.call_limit = 100.0 * n;
  }
  return limits;
}

BridgeLimits CompleteBridgeOptionDefaults(nuv::BridgeOptionsRecord& options,
                                          const BridgeDefaultsRequest& request) {
  DefaultBridgeOption(options.fine_tolerance, kDefaultFineTolerance);
  DefaultBridgeOption(options.coarse_tolerance, kDefaultCoarseTolerance);
  options.engine_count = kEngineCount;

  BridgeLimits limits;
  // Survives only on the MODEL MAXITER= path; the other two branches replace the whole struct, and
  // this value with it.
  limits.call_limit = request.context_call_limit;
  if (!BridgeOptionUnset(options.iteration_limit)) {
    // The fraction is dropped for the derived limits only: 30.9 gives 30 iterations and 3000
    // calls, while the record keeps 30.9.
    limits = LimitsForIterations(static_cast<int>(std::trunc(options.iteration_limit)));
  } else if (request.model_maxiter.has_value()) {
    options.iteration_limit = *request.model_maxiter;
    limits.iteration_limit = static_cast<int>(*request.model_maxiter);
  } else {
    // With 200 iterations this yields 7000 calls and a minimum of 5. The flag must be set after
    // this assignment, which would clear it.
    limits = LimitsForIterations(static_cast<int>(kDefaultIterationLimit));
    limits.default_iteration_limit = true;
    options.iteration_limit = kDefaultIterationLimit;
  }
  if (BridgeOptionUnset(options.call_limit)) {
    limits.default_call_limit = true;
    // Still negative only when MODEL MAXITER= was used and the context had no limit.
    if (limits.call_limit < 0) limits.call_limit = kDefaultCallLimit;
    options.call_limit = limits.call_limit;
  } else {
    limits.call_limit = options.call_limit;
  }
  DefaultBridgeOption(options.root_roundoff_tolerance, kDefaultRootRoundoffTolerance);
  DefaultBridgeOption(options.convergence, request.model_converge.value_or(kDefaultConvergence));
  // The sign follows the direction, so the default lies at the far positive or far negative end.
  const bool direction = options.objective_limit_direction != 0;
  DefaultBridgeOption(options.objective_limit, direction ? kNoObjectiveLimit : -kNoObjectiveLimit);
  return limits;
}

BridgeTechniqueChoice ChooseBridgeTechnique(std::int32_t nloptions_code, bool garch_trust_region,
                                            bool nonlinear_constraints) {
  BridgeTechniqueChoice choice;
  // A code the engine has no technique for (NEWRAP, CONGRA, ...).
  const bool other_code = nloptions_code != kTechniqueNotGiven && nloptions_code != kTechniqueNone &&
                          nloptions_code != kTechniqueQuanew &&
                          nloptions_code != nuv::kBridgeTechniqueQuasiNewton &&
                          nloptions_code != nuv::kBridgeTechniqueTrustRegion;
  if (garch_trust_region || nloptions_code == nuv::kBridgeTechniqueTrustRegion) {
    choice.technique = nonlinear_constraints ? nuv::kBridgeTechniqueQuasiNewton
                                             : nuv::kBridgeTechniqueTrustRegion;
    // A code such as NEWRAP is reported even when GARCH=(TR) leads to the trust region; QUANEW
    // overridden that way is not.
    choice.substituted = nonlinear_constraints || other_code;
    return choice;
  }
  choice.technique = nuv::kBridgeTechniqueQuasiNewton;
  choice.substituted = other_code;
  return choice;
}

}  // namespace kestrel
