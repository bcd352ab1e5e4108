#pragma once
// The entry points of the engine module (libnuvnleng.so): the optimisation
// engines and the libraries they need (NLopt; Ipopt, its sparse linear
// solver and their Fortran runtime, in a module of their own that this one
// loads when a problem needs them: interior_point_entry.h) live in a shared
// module of their own, which the host loads the first time a problem is
// solved. A run without a nonlinear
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

// The interior-point engine (ipopt_engine.cpp) and the release of its
// library: in the interior-point module they are Ipopt's own; the engine
// module reaches them through that module, loaded on the first call
// (interior_point_loader.cpp).
EngineOutcome SolveWithInteriorPoint(BridgeEvaluator& evaluator, const EngineSettings& settings);
const char* IpoptVersionText();

}  // namespace nuvhost::nuvnlobr
