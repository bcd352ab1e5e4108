#pragma once
// One likelihood problem solved on the path the step chose: the module's
// own optimiser, or the host's engine. The engine is an interior-point
// method that can stop short of a maximum where the likelihood is not
// smooth (PGARCH with a small power has cusps wherever a residual is 0);
// when it ends without convergence (questionable, or failed after the run
// started), the own optimiser is run from the same start, and its end
// replaces the engine's when it converged at a likelihood at least as
// high. A converged engine run is kept as it is: the second run costs only
// where the engine already failed.
#include "optimizer/entry/optimizer_engine.h"
#include "optimizer/entry/optimizer_entry.h"

namespace kestrel::variance {

struct LikelihoodSolve {
  optimizer::OptimizerOutcome outcome;
  // The engine whose limits and status the run end is read with: the
  // request's engine, or null when the own optimiser's end was taken.
  const optimizer::OptimizerEngine* engine = nullptr;
  // The engine stopped short and the own optimiser's converged end
  // replaced it.
  bool own_optimiser_replaced_engine = false;
};

LikelihoodSolve SolveLikelihood(const optimizer::OptimizerRequest& run, optimizer::OptimizerEngine* engine,
                                double iteration_limit, double call_limit);

}  // namespace kestrel::variance
