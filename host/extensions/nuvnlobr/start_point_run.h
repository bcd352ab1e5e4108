#pragma once
// A run with an iteration limit of 0 (MAXITER=0): no iteration is taken,
// the problem is evaluated where the parameter vector puts it, and that
// point is the solution, reported as the iteration limit reached. The
// engine itself is never started: it would take steps, and the
// interior-point engine moves the start into the interior of the bounds
// before its first evaluation.
#include <span>

#include "host/extensions/nuvnlobr/bridge_evaluator.h"
#include "host/extensions/nuvnlobr/ipopt_engine.h"

namespace nuvhost::nuvnlobr {

EngineOutcome EvaluateAtStart(BridgeEvaluator& evaluator, std::span<const double> start);

}  // namespace nuvhost::nuvnlobr
