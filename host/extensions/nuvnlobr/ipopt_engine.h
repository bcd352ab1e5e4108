#pragma once
// The bridge's optimisation engine: Ipopt, an interior-point solver for
// bounds, linear and nonlinear constraints. Quasi-Newton problems use its
// limited-memory quasi-Newton Hessian; trust-region problems (no nonlinear
// constraints) the Hessian the procedure's callback hands over. Ipopt
// itself lives in the engine module (engine_module_entry.h): the two
// functions below load it on their first call.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/extensions/nuvnlobr/bridge_evaluator.h"
#include "host/extensions/nuvnlobr/engine_options.h"

namespace nuvhost::nuvnlobr {

struct EngineSettings {
  bool callback_hessian = false;  // trust region: the callback's matrix
  int iteration_limit = 200;
  int call_limit = 1000;
  double tolerance = 1e-8;  // Ipopt's scaled optimality error
  // The relative gradient criterion a feasible iterate that meets it ends
  // the run on (as converged); 0: Ipopt's own test only.
  double relative_gradient = 0;
  // A feasible iterate whose objective is at or below this ends the run
  // as converged (NLOPTIONS ABSCONV).
  double objective_limit = -std::numeric_limits<double>::infinity();
  // Largest constraint violation of an iterate the change criteria accept.
  double feasibility = 1e-8;
  const EngineOptionSet* criteria = nullptr;  // the statement's further tests; null: none
  // Seconds an earlier engine run already spent on this problem: the time
  // limit (MAXTIME) bounds the whole solve.
  double seconds_used = 0;
  // A bounds-only problem whose active-set run stalls goes on to Ipopt;
  // false where the procedure has shown that the objective has no minimum,
  // and the stalled run's end is the engine's.
  bool second_method_after_stall = true;
};

// The limit a run has reached, if any: its objective calls against the call
// limit first, then the time since it started, with what earlier runs on
// the problem spent, against MAXTIME. Both engines test it as they go.
enum class EngineLimit { kNone, kCalls, kTime };
inline EngineLimit ReachedLimit(const EngineSettings& settings, int objective_calls,
                                std::chrono::steady_clock::time_point started) {
  if (objective_calls >= settings.call_limit) return EngineLimit::kCalls;
  if (settings.criteria != nullptr && std::isfinite(settings.criteria->time_limit)) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    if (settings.seconds_used + elapsed.count() >= settings.criteria->time_limit) return EngineLimit::kTime;
  }
  return EngineLimit::kNone;
}

// One iteration as the engine saw it (iteration 0 is the start).
struct IterationRecord {
  int iteration = 0;
  int calls = 0;  // objective and gradient calls so far
  double objective = 0;
  double infeasibility = 0;  // largest constraint violation
  double optimality = 0;     // Ipopt's scaled dual infeasibility
  double barrier = 0;        // log10 of the barrier parameter
  double step = 0;           // the primal step length taken
  int line_search_trials = 0;
  double largest_change = 0;  // largest parameter change from the iteration before
  std::vector<double> x;
};

// The statement's tests on the objective and on the change between
// iterations (NLOPTIONS ABSCONV, ABSFCONV, FCONV, ABSXCONV, XCONV,
// ABSGCONV), as both engines apply them: a change criterion is met after
// its count of successive iterations within it, the first met names the
// reason, and an iterate without its point is not tested on the
// parameters' change.
class StatementTests {
 public:
  // The test `now` meets after `before`, or null.
  const char* Met(const EngineSettings& settings, const IterationRecord& now, const IterationRecord& before) {
    if (now.objective <= settings.objective_limit) return "ABSCONV";
    const EngineOptionSet* c = settings.criteria;
    if (c == nullptr) return nullptr;
    const double change = std::fabs(now.objective - before.objective);
    const double relative = change / std::max(std::fabs(before.objective), c->function_size);
    double relative_x = 0.0;
    for (std::size_t j = 0; j < now.x.size() && j < before.x.size(); ++j) {
      const double size = std::max({std::fabs(now.x[j]), std::fabs(before.x[j]), c->parameter_size});
      const double d = std::fabs(now.x[j] - before.x[j]);
      relative_x = std::max(relative_x, size > 0 ? d / size : d);
    }
    const bool have_x = !now.x.empty() && now.x.size() == before.x.size();
    if (Holds(c->absolute_function, change, runs_[0])) return "ABSFCONV";
    if (Holds(c->relative_function, relative, runs_[1])) return "FCONV";
    if (have_x && Holds(c->absolute_parameter, now.largest_change, runs_[2])) return "ABSXCONV";
    if (have_x && Holds(c->relative_parameter, relative_x, runs_[3])) return "XCONV";
    if (Holds(c->absolute_gradient, now.optimality, runs_[4])) return "ABSGCONV";
    return nullptr;
  }

 private:
  static bool Holds(const ChangeCriterion& criterion, double change, int& run) {
    if (!criterion.given()) return false;
    run = change <= criterion.bound ? run + 1 : 0;
    return run >= criterion.successive;
  }

  int runs_[5] = {0, 0, 0, 0, 0};
};

struct EngineOutcome {
  nuv::BridgeRunResult code = nuv::BridgeRunResult::kConverged;  // the run operation's result
  int iterations = 0;
  std::string reason;  // why the run ended, in words
  double seconds = 0;  // wall time of the run
  std::vector<IterationRecord> history;
  std::string engine;       // the library and its release, as "Ipopt 3.11.9"
  bool active_set = false;  // the active-set engine ran (no barrier)
  // The active-set engine stopped short of its tests and of every limit
  // (no step lowered the objective): nothing was stored, and the problem
  // goes on to Ipopt from its start.
  bool stopped_short = false;
  // An engine's module could not be loaded (the reason says which and
  // why): the host writes the reason to the log.
  bool module_missing = false;
};

// The releases of the libraries the engine module was built with (a note
// that the engine module could not be loaded, when it could not).
const char* EngineVersionText();

// Solves the problem from the start in the parameter vector with the
// engine module's engine for it (problems with bounds alone: NLopt's
// active-set method, nlopt_engine.h; others: Ipopt); on every result with
// a point the solution, multipliers and active list are stored. When the
// engine module cannot be loaded, the run ends unsolved and the reason says
// why.
EngineOutcome SolveWithEngine(BridgeEvaluator& evaluator, const EngineSettings& settings);

}  // namespace nuvhost::nuvnlobr
