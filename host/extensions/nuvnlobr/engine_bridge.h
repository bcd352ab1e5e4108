#pragma once
// Host module nuvnlobr: the optimisation-engine bridge KESTREL loads with
// its default OPTIMIZER=. Loading gives the procedure an options record and
// the operations table. Reset makes the problem records, set up sizes them
// from the completed options record, run solves the problem with the
// host's engines (NLopt's active-set method for problems with bounds alone,
// Ipopt for the others) through the procedure's callbacks, and evaluation
// works at the solution: the active list (mode 8), the objective's second
// derivatives by differences of the gradient (mode 1), or the Hessian
// callback's matrix (mode 2).
#include <cstddef>
#include <cstdint>

#include "interface/engine_bridge.h"

namespace nuvhost::nuvnlobr {

// The module's entry routine: fills the options record and the operations
// table of `bridge`; 0 = ready, 1 when `bridge` is null.
int Enter(nuv::EngineBridgeRecord* bridge, std::int64_t* word);

// Options records given out by Enter and not yet given back (by the
// release operation, or by the host at the end of the step).
std::size_t OpenOptionRecords();
// Problem records made by the reset operation and not yet given back (by
// the release operation, or at the end of the step).
std::size_t OpenProblemRecords();

}  // namespace nuvhost::nuvnlobr
