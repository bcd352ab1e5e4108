#pragma once
// The supervisor of a running technique. Drivers call the iteration hooks
// with 10 before the first iteration, 1 after each, 0 for a check of errors
// and limits only, and their own negative code when they stop; the standard
// hooks (StandardIterationHooks) forward to MonitorIteration, and a caller
// that follows the run wraps them.
//
// Result: 0 go on; 1 .. 9 a termination criterion held (ABSCONV, ABSFCONV,
// ABSGCONV, ABSXCONV, FCONV, GCONV, XCONV, FCONV2, GCONV2); 10 every
// parameter fixed; 100 restart from the current point (a probe or the
// start repair improved it); 102 .. 109 a limit or failure stop while
// criterion result-100 was still counting towards its required count;
// -3 evaluation failure; -5 the objective rose by more than ABSFCONV;
// -8 iteration or function-call limit; -9 time limit; other negative codes
// are the driver's own. Stored in ctx.returnCode.
#include <cstdint>

#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

// Routines the monitor calls besides the context's slots; each may be null
// (not available: the step it serves is skipped). A context without
// services gets the optimiser's own probes and the host's clock.
struct MonitorServices {
  // Iteration history row (the run, call code, layout, column set).
  void (*printHistory)(const OutputParts& run, int code, int layout, int columnSet) = nullptr;
  // Start repair of an infeasible point under nonlinear constraints: >= 0 repaired.
  int (*repairInfeasibleStart)(const SolverParts& run, int flag) = nullptr;
  // Post-convergence probes: perturbation non-zero = better point found;
  // negative curvature 0 = better point found.
  int (*probeByPerturbation)(const SolverParts& run, int flag) = nullptr;
  int (*probeByNegativeCurvature)(const SolverParts& run, int flag) = nullptr;
  // Seconds on the host clock; null uses the host's clock service.
  double (*clock)() = nullptr;
};

int MonitorIteration(const SolverParts& run, TableOutputs& tables, int code);

// The hooks that only monitor: MonitorIteration of the run they are bound
// to at every call. The monitor writes (it restarts, probes, repairs the
// start), so it holds the parts of its run rather than the read-only parts
// a hook is handed; a hook object lives as long as its run.
class StandardIterationHooks final : public IterationHooks {
 public:
  StandardIterationHooks(const SolverParts& run, TableOutputs& tables) : run_(run), tables_(tables) {}
  int AtIteration(const IterationParts& run, int code) override;

 private:
  SolverParts run_;
  TableOutputs& tables_;
};

// Largest relative parameter change between x and xSaved (XCONV test).
double RelativeParameterChange(const ProblemShape& shape, const StoppingRules& stopping,
                               const IterateState& iterate);

// fdCode with every forward digit switched to its central counterpart
// (units, tens, hundreds 1 -> 2; thousands 1 -> 2 and 3 -> 4).
int SwitchToCentralDifferences(int fdCode);

}  // namespace kestrel::optimizer
