#pragma once
// The active-set engine's second run from inside the bounds: a run started
// from the procedure's start, which lies on or next to a bound, that
// converged still next to that bound is run again from the start moved
// 1e-2 into the interior, and the better end is kept. The procedure starts
// the ARCH and GARCH coefficients of a variance model at 1e-6, next to
// their bound 0; from there the active-set method's first steps can hold
// GARCH1 next to its bound, where the ARCH model alone has its maximum,
// while from a start 1e-2 inside a higher maximum of the GARCH model is
// reached. Starting every run 1e-2 inside instead cost GARCH(1,1) fits
// with interior ends about a third more passes over the rows (the
// interior start's first steps take the variance constant to its bound,
// and the line search cuts them back), so only the runs that end next to
// the bound they started next to pay for the second run.
#include <functional>
#include <limits>
#include <vector>

#include "host/extensions/nuvnlobr/bridge_evaluator.h"
#include "host/extensions/nuvnlobr/ipopt_engine.h"

namespace nuvhost::nuvnlobr {

// Where a run's start is taken: as the procedure gave it (onto its bounds
// where it lies beyond them), or off its bounds into the interior.
enum class StartPlacement { kAsGiven, kInside };

// `x` moved into the interior of [lower, upper] for the second run: as the
// interior-point engine moves its start (Ipopt's bound_push and
// bound_frac, both 1e-2), by 1e-2 max(1, |bound|), at most 1e-2 of the
// interval between two bounds. Unchanged where the bounds are too close
// for that.
double PushedInside(double x, double lower, double upper);

// One run's end, not yet stored: the point where a test was met, else the
// best point the run evaluated (never a trial point that a limit cut
// short), with its objective and, where the run evaluated it there, its
// gradient.
struct ActiveSetEnd {
  EngineOutcome outcome;
  std::vector<double> start;
  std::vector<double> x;
  std::vector<double> gradient;
  double objective = std::numeric_limits<double>::infinity();
  bool evaluated_any = false;
  bool nothing_free = false;
};

// One run of the active-set engine with these settings, from the start
// placed so.
using ActiveSetRunner = std::function<ActiveSetEnd(const EngineSettings&, StartPlacement)>;

// The first run from the start as given and, where it welcomes one, the
// second from inside (with the iterations and the time the first left):
// the end kept, its outcome counting the iterations of both runs and its
// history holding both, with the engine's name saying which end was kept.
ActiveSetEnd RunFromStartThenInside(const BridgeEvaluator& evaluator, const EngineSettings& settings,
                                    const ActiveSetRunner& run);

}  // namespace nuvhost::nuvnlobr
