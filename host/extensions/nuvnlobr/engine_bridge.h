#pragma once
// Host module nuvnlobr: the optimisation-engine bridge KESTREL loads with
// its default OPTIMIZER=. Loading gives the procedure an options record and
// the operations table; the engine itself (solving a problem, evaluating
// at a solution) is not built in this host yet, so those operations refuse
// with a log ERROR and a failure code instead of returning a result.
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

// Failure code of the operations that need the engine.
inline constexpr int kEngineNotBuilt = -1;

}  // namespace nuvhost::nuvnlobr
