#pragma once
// The entry points of the interior-point module (libnuvipopt.so): Ipopt,
// its sparse linear solver (MUMPS), LAPACK and the Fortran runtime under
// them live in a shared module of their own, which the engine module
// (engine_module_entry.h) loads the first time a problem needs Ipopt: one
// with linear rows or nonlinear constraints, the trust region, or one the
// active-set engine (NLopt) hands on. A fit with bounds alone, the common
// GARCH and HETERO case, never maps them: loading and relocating them cost
// several milliseconds of CPU, as much as a whole GARCH(1,1) fit of 10,000
// rows.
#include "host/extensions/nuvnlobr/ipopt_engine.h"

namespace nuvhost::nuvnlobr {

// The module's file name, looked for in the engine module's own folder.
inline constexpr const char* kInteriorPointModuleName = "libnuvipopt.so";

using InteriorPointSolveEntry = void (*)(BridgeEvaluator& evaluator, const EngineSettings& settings,
                                         EngineOutcome& outcome);
using InteriorPointVersionEntry = const char* (*)();

inline constexpr const char* kInteriorPointSolveSymbol = "nuvipopt_solve";
inline constexpr const char* kInteriorPointVersionSymbol = "nuvipopt_version";

}  // namespace nuvhost::nuvnlobr
