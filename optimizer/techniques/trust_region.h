#pragma once
// The second-derivative trust-region technique (technique 2): the Hessian
// from the context's Hessian slot, reduced to the free space of the active
// set and scaled by HESCAL (scalingMode), a locally constrained step
// (ComputeTrustRegionStep) and the step assessment (AssessTrustRegionStep)
// deciding between accepting the step, recomputing it with another radius
// and stopping on a convergence finding.
//
// Hook protocol: 10 once when the run has its first point, 1 after every
// accepted step, Termination::kNoProgress (-5) when the technique's own
// tests say stop (convergence, a step that changes nothing), and the
// failure codes -1, -3, -4, -6 (and kFlaggedEvaluation); 100 restarts at
// the current point. The -5 report right after a code-1 report ends the run
// on any non-zero answer (100 included). Returns the hook's final answer,
// or -5 directly when the radius collapses below 1.491668147e-154 or the
// ratio test leaves no step.
//
// Hessians in diagonal storage (hessianStorage 2) are spread over the
// packed diagonal. Work: xSaved, gradientSaved (the scaled right-hand side),
// direction, reducedDirection (5n), diffVector, packedWork, scalingVector.
// Allocates nothing.
#include <span>

#include "optimizer/context/optimizer_context.h"
#include "optimizer/techniques/trust_region_state.h"

namespace kestrel::optimizer {

int OptimizeTrustRegion(const SolverParts& run);

// Derivatives and the reduced, scaled Newton system at the current x.
// Returns kSuccess, kObjectiveFailedAtStart,
// kDerivativesFailedAtStart or kNotFeasible.
[[nodiscard]] Termination StartTrustRegion(TrustRegionState& state, const SolverParts& run,
                                           bool evaluateObjective, bool useHessian);

// max over i < n of |a_i - b_i| / max(|a_i|, |b_i|, floor); a term is
// DBL_MAX when the denominator and not the difference is negligible, 0
// when both are; 0 for n <= 0.
double MaxRelativeChange(double floor, std::span<const double> a, std::span<const double> b);

}  // namespace kestrel::optimizer
