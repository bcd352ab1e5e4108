#include "variance/engine_bridge_options.h"

#include <cmath>
#include <cstring>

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
constexpr double kDefaultStep = machine::kRootUnitRoundoffTimes1eMinus1Decimal;
constexpr double kDefaultTolerance352 = 1e-8;
constexpr double kDefaultTolerance640 = 1e-16;
constexpr std::int32_t kWord684 = 10;
constexpr double kNoObjectiveLimit = machine::kRootLargest;

double BridgeOptionDouble(const std::uint8_t* options, std::size_t at) {
  double value = 0;
  std::memcpy(&value, options + at, sizeof value);
  return value;
}
void SetBridgeOptionDouble(std::uint8_t* options, std::size_t at, double value) {
  std::memcpy(options + at, &value, sizeof value);
}
// A double the statement left unset has all exponent bits one.
bool BridgeOptionUnset(const std::uint8_t* options, std::size_t at) {
  return !std::isfinite(BridgeOptionDouble(options, at));
}
void DefaultBridgeOption(std::uint8_t* options, std::size_t at, double value) {
  if (BridgeOptionUnset(options, at)) SetBridgeOptionDouble(options, at, value);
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
  if (n < kFewIterations) {
    limits.call_limit = 2500;
  } else if (n > kManyIterations) {
    limits.call_limit = 7000;
  } else {
    limits.call_limit = 100.0 * n;
  }
  return limits;
}

BridgeLimits CompleteBridgeOptionDefaults(std::uint8_t* options, const BridgeDefaultsRequest& request) {
  namespace o = nuv::bridge_options;
  DefaultBridgeOption(options, o::kTolerance640, kDefaultTolerance640);
  DefaultBridgeOption(options, o::kTolerance352, kDefaultTolerance352);
  std::memcpy(options + o::kWord684, &kWord684, sizeof kWord684);

  BridgeLimits limits;
  limits.call_limit = request.context_call_limit;
  if (!BridgeOptionUnset(options, o::kIterationLimit)) {
    limits = LimitsForIterations(
        static_cast<int>(std::trunc(BridgeOptionDouble(options, o::kIterationLimit))));
  } else if (request.model_maxiter.has_value()) {
    SetBridgeOptionDouble(options, o::kIterationLimit, *request.model_maxiter);
    limits.iteration_limit = static_cast<int>(*request.model_maxiter);
  } else {
    limits = LimitsForIterations(static_cast<int>(kDefaultIterationLimit));
    SetBridgeOptionDouble(options, o::kIterationLimit, kDefaultIterationLimit);
  }
  if (BridgeOptionUnset(options, o::kCallLimit)) {
    if (limits.call_limit < 0) limits.call_limit = kDefaultCallLimit;
    SetBridgeOptionDouble(options, o::kCallLimit, limits.call_limit);
  } else {
    limits.call_limit = BridgeOptionDouble(options, o::kCallLimit);
  }
  DefaultBridgeOption(options, o::kStepDefault, kDefaultStep);
  DefaultBridgeOption(options, o::kConvergence, request.model_converge.value_or(kDefaultConvergence));
  const bool direction = options[o::kDirection] != 0;
  DefaultBridgeOption(options, o::kObjectiveLimit, direction ? kNoObjectiveLimit : -kNoObjectiveLimit);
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
    choice.substituted = nonlinear_constraints || other_code;
    return choice;
  }
  choice.technique = nuv::kBridgeTechniqueQuasiNewton;
  choice.substituted = other_code;
  return choice;
}

}  // namespace kestrel
