// The engine module's two exported entry points (engine_module_entry.h):
// each problem goes to the engine for its kind, problems with bounds alone
// to the active-set engine (nlopt_engine.h), the others to Ipopt.
#include "host/extensions/nuvnlobr/engine_module_entry.h"

#include <string>

#include "host/extensions/nuvnlobr/nlopt_engine.h"

namespace nuvhost::nuvnlobr {
namespace {

// An active-set run that stops short of its tests without a limit (at a
// kink of a likelihood whose gradient is not 0 there, such as EGARCH's |z|
// where a residual is 0, or where the criterion asks for less than the
// gradient's rounding) hands the problem to Ipopt from the same start,
// whose interior path ends at a maximum of its own (on the fit batch's
// EGARCH cases a higher one, off the kink): such a problem gets the answer
// the interior-point engine gives it, at the cost of both runs. The Ipopt
// run has the iteration limit and the call limit (counted from the calls
// the active-set run made) of a run of its own; the time limit bounds both
// runs together. Where the procedure has shown that the objective has no
// minimum, Ipopt could only climb on towards none: the stalled run ends
// the solve, not solved, at its best point.
EngineOutcome SolveBoundsOnly(BridgeEvaluator& evaluator, const EngineSettings& settings) {
  EngineOutcome first = SolveWithActiveSetEngine(evaluator, settings);
  if (!first.stopped_short || !settings.second_method_after_stall) return first;
  EngineSettings rest = settings;
  rest.call_limit = settings.call_limit + evaluator.objective_calls();
  rest.seconds_used = settings.seconds_used + first.seconds;
  EngineOutcome outcome = SolveWithInteriorPoint(evaluator, rest);
  outcome.engine += " (after " + first.engine + " stopped short in " + std::to_string(first.iterations) +
                    " iterations)";
  outcome.seconds += first.seconds;
  return outcome;
}

}  // namespace
}  // namespace nuvhost::nuvnlobr

extern "C" __attribute__((visibility("default"))) void nuvnleng_solve(
    nuvhost::nuvnlobr::BridgeEvaluator& evaluator, const nuvhost::nuvnlobr::EngineSettings& settings,
    nuvhost::nuvnlobr::EngineOutcome& outcome) {
  using namespace nuvhost::nuvnlobr;
  outcome = UsesActiveSetEngine(evaluator.shape(), settings) ? SolveBoundsOnly(evaluator, settings)
                                                             : SolveWithInteriorPoint(evaluator, settings);
}

extern "C" __attribute__((visibility("default"))) const char* nuvnleng_version() {
  static const std::string text = std::string("NLopt ") + nuvhost::nuvnlobr::NloptVersionText() + ", Ipopt " +
                                  nuvhost::nuvnlobr::IpoptVersionText();
  return text.c_str();
}
