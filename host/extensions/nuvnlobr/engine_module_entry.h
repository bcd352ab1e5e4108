#pragma once
// The entry points of the engine module (libnuvnleng.so): the optimisation
// engines and the libraries they need (NLopt; Ipopt, its sparse linear
// solver and their Fortran runtime) live in a shared module of their own, which the
// host loads the first time a problem is solved. A run without a nonlinear
// model never maps them: loading and relocating them cost every run about
// a tenth of a second of CPU. Host and engine module are built from the
// same sources by the same compiler, so the entry points pass the host's
// own records.
#include "host/extensions/nuvnlobr/ipopt_engine.h"

namespace nuvhost::nuvnlobr {

// The module's file name, looked for beside the running program first.
inline constexpr const char* kEngineModuleName = "libnuvnleng.so";

// Solves the problem the evaluator describes and writes the outcome.
using EngineSolveEntry = void (*)(BridgeEvaluator& evaluator, const EngineSettings& settings,
                                  EngineOutcome& outcome);
// The releases of the engine libraries the module was built with.
using EngineVersionEntry = const char* (*)();

inline constexpr const char* kEngineSolveSymbol = "nuvnleng_solve";
inline constexpr const char* kEngineVersionSymbol = "nuvnleng_version";

// Inside the module: the interior-point engine (ipopt_engine.cpp) and the
// release of its library.
EngineOutcome SolveWithInteriorPoint(BridgeEvaluator& evaluator, const EngineSettings& settings);
const char* IpoptVersionText();

}  // namespace nuvhost::nuvnlobr
