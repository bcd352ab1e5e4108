#pragma once
// The locally constrained step of the trust-region technique: approximately
// minimises -b'q + q'Mq/2 subject to |q| <= radius over the free space
// (M = D^-1 S D^-1 the scaled reduced Hessian in iterate.packedHessian, packed,
// order p; b = -D^-1 g in iterate.gradientSaved) by the More-Hebden iteration on
// the shift alpha of (M + alpha I) q = b, with Gerschgorin bounds on the
// eigenvalues of M and the near-singular (hard) case, where the step is
// pushed to the boundary along an approximate null vector of M + alpha I.
//
// ka (in/out): below 0 for the first computation of an iteration (a fresh
// start), otherwise the shift iterations done so far with the same M and b;
// a recomputation with another radius continues from the memory left in
// the state record. At most 50 shift iterations per call.
//
// Output: the step s = D^-1 q in iterate.direction[0 .. p-1]; progress.slope the
// predicted reduction, progress.stepParameter the shift (negated in the
// near-singular case); in the state stepNorm = |q|, gradStep = g's,
// newtonNorm, newtonReduction and the memory fields; counters.updateSkipped = 1
// on a fresh start when M is not positive definite. M is restored.
//
// Work: work.packedWork (the factor), reducedDirection[2n .. 4n) (the
// diagonal of M and q), diffVector.
#include "optimizer/techniques/trust_region_state.h"

namespace kestrel::optimizer {

// The parts of the run a step computation reads and writes.
struct TrustRegionStepParts {
  const ProblemShape& shape;
  const TechniqueSettings& settings;  // singularityTol, the scaling of the step
  IterateState& iterate;              // packedHessian (M), gradientSaved (b); writes direction
  const WorkAreas& work;              // packedWork, reducedDirection, diffVector as work
  const ActiveSetState& activeSet;    // the free space
  ProgressMeasures& progress;         // trustRadius; writes slope and stepParameter
  RunCounters& counters;              // writes updateSkipped
};

void ComputeTrustRegionStep(TrustRegionState& state, const TrustRegionStepParts& run, int& ka);

}  // namespace kestrel::optimizer
