#pragma once
// The bridge's engine for problems with bounds alone (no linear rows, no
// nonlinear constraints) and the procedure's quasi-Newton technique: NLopt's
// SLSQP, an active-set sequential quadratic programming method with a dense
// BFGS matrix that holds each bound either free or active. On the small
// likelihoods of the variance models it needs about as many passes over the
// rows as the procedure's own optimiser, where the interior-point engine
// paid a fixed cost of its own per iteration (timing, barrier search, sparse
// solver) that dominated fits of a few thousand rows. Problems with rows,
// and the trust region with the procedure's second derivatives, stay on
// Ipopt (ipopt_engine.h). NLopt lives in the engine module beside Ipopt.
#include "host/extensions/nuvnlobr/bridge_evaluator.h"
#include "host/extensions/nuvnlobr/ipopt_engine.h"

namespace nuvhost::nuvnlobr {

// The problem goes to the active-set engine: bounds alone, quasi-Newton.
bool UsesActiveSetEngine(const ProblemShape& shape, const EngineSettings& settings);

// Solves the problem from the start in the parameter vector, as given (on
// its bounds where it lies beyond them); a run that converges next to a
// bound its start lay next to is run again from the start moved 1e-2 into
// the interior, and the better end kept (inside_start_second_run.h). The run's
// own tests end it: the relative gradient criterion the procedure's own
// optimiser uses for the same CONVERGE= (a bound held counts when its
// multiplier has the right sign), the statement's change criteria, and the
// iteration, call and time limits. Every result keeps the best point the
// run evaluated, so a run stopped at a limit never ends at an untried or
// unevaluable trial point.
EngineOutcome SolveWithActiveSetEngine(BridgeEvaluator& evaluator, const EngineSettings& settings);

// The NLopt release the engine module was built with, as "2.7.1".
const char* NloptVersionText();

}  // namespace nuvhost::nuvnlobr
