#pragma once
// Routines planted for the likelihood-driver count of
// tools/procedure_counts.py: two routines call the optimiser's entry and
// must be counted, each at the line of its own signature; the third calls
// something else and must not be. The empty lines before the includes are
// the point: a scan that lost them would number every later line short and
// cut each routine's body from lines above its own, missing a call that
// stands at the end of a body.
#include <vector>

#include "optimizer/entry/optimizer_entry.h"

#include "variance/planted_problem.h"

namespace kestrel::variance {

// Counted: the entry is called on the last line of the body.
double PlantedFirstDriver(optimizer::OptimizerRequest& request) {
  request.iteration_limit = 10;
  request.call_limit = 20;
  return optimizer::RunOptimizer(request).objective;
}

// Not counted: a routine of the same shape that calls no entry.
double PlantedCaller(optimizer::OptimizerRequest& request) {
  request.iteration_limit = 10;
  return PlantedFirstDriver(request);
}

// Counted: the entry is called on the last line of the body again.
double PlantedSecondDriver(optimizer::OptimizerRequest& request) {
  request.iteration_limit = 30;
  request.call_limit = 40;
  return optimizer::RunOptimizer(request).objective;
}

}  // namespace kestrel::variance
