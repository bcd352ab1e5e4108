#pragma once
// Why a run of the optimiser ended, as one enum whose values are the numeric
// codes the result tables print, the iteration monitor stores in the
// context's returnCode and the estimation drivers compare against: keep
// every value as it stands.
//
// Positive values name the termination criterion that was met; 0 is a
// preparation that succeeded (or a run with no technique); negative values
// are failures. The hook of a caller may end a run with any other code: a
// Termination therefore holds any int, and TerminationName answers
// "other" for a value outside this list.
#include <climits>
#include <cstdint>

namespace kestrel::optimizer {

enum class Termination : std::int32_t {
  kSuccess = 0,
  // Criteria met (the iteration monitor's codes).
  kAbsConv = 1,    // objective at or below ABSCONV
  kAbsFConv = 2,   // absolute objective change
  kAbsGConv = 3,   // absolute gradient
  kAbsXConv = 4,   // absolute parameter change
  kFConv = 5,      // relative objective change
  kGConv = 6,      // relative gradient
  kXConv = 7,      // relative parameter change
  kFConv2 = 8,     // constraint measure
  kGConv2 = 9,     // least-squares gradient
  kAllFixed = 10,  // every parameter is fixed: nothing to optimise
  // Failures.
  kObjectiveFailedAtStart = -1,       // objective or constraints failed at the start
  kDerivativesFailedAtStart = -2,     // gradient, Hessian or Jacobian failed at the start
  kObjectiveFailedAtSolution = -3,    // objective or constraints failed at the last point
  kDerivativesFailedAtSolution = -4,  // gradient or Jacobian failed at the last point
  kNoProgress = -5,                   // no step possible from the current point
  kNotFeasible = -6,                  // the point could not be made feasible
  kFlaggedEvaluation = -7,            // a routine reported success but set its error flag
  kIterationOrCallLimit = -8,         // iteration or function-call limit
  kTimeLimit = -9,                    // time limit
  kInfeasibleStart = -10,             // the start cannot be made feasible
  // The technique cannot treat the problem (the trust region with nonlinear
  // constraints): refused before anything is evaluated.
  kTechniqueUnsuitable = -12,
  // A routine of the optimiser met an internal inconsistency (a mode out of
  // range, an unknown technique): the caller ends the step with the
  // internal-check completion code.
  kInconsistent = INT_MIN,
};

constexpr int Code(Termination t) { return static_cast<int>(t); }
constexpr Termination TerminationOf(int code) { return static_cast<Termination>(code); }

// True for the criteria 1 to 10.
constexpr bool IsConvergence(Termination t) { return Code(t) >= 1 && Code(t) <= 10; }

// A short English name for logs and test listings.
const char* TerminationName(Termination t);

}  // namespace kestrel::optimizer
