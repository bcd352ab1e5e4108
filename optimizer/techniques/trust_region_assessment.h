#pragma once
// The step assessment of the trust-region technique (after Dennis, Gay and
// Welsch, with a single model): compares the actual decrease F0 - F with
// the predicted reduction P (progress.slope), keeps the best step of the
// iteration so that a worse trial can be undone, chooses the factor of the
// next radius, and runs the x-, relative-function and singular-convergence
// tests. Entered with assessState kAccept (first trial of an iteration),
// kShrinkAfterSmallDecrease or kRecompute (a recomputed trial) or
// kSingularTest (the trial recomputed at singularRadius); leaves
// assessState, restoreAction and radiusFactor for the driver, and writes
// progress.fDecrease (and iterate.f when a trial is undone).
#include "optimizer/techniques/trust_region_state.h"

namespace kestrel::optimizer {

// The parts of the run an assessment reads and writes: the trial's f
// (iterate.f, set back when a trial is undone), fPrevious, slope,
// stepParameter and fDecrease (progress), the error flag and call count
// (counters) and the huge-step threshold (settings).
struct TrustRegionTrial {
  IterateState& iterate;
  ProgressMeasures& progress;
  const RunCounters& counters;
  const TechniqueSettings& settings;
};

void AssessTrustRegionStep(TrustRegionState& state, const TrustRegionTrial& trial);

}  // namespace kestrel::optimizer
