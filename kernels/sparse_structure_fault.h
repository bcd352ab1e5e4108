#pragma once
// The sparse kernels' signal for structures that disagree (an entry outside
// the factor's pattern, a broken permutation). The module runs with the
// processor's traps masked, so the overflow trap is the module's own
// floating-point exception.
#include "module/floating_point_error.h"

namespace kestrel {

[[noreturn]] inline void RaiseSparseStructureFault() {
  throw FloatingPointException(FloatingPointFault::Overflow);
}

}  // namespace kestrel
