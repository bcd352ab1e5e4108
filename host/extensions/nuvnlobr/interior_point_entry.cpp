// The interior-point module's two exported entry points
// (interior_point_entry.h).
#include "host/extensions/nuvnlobr/interior_point_entry.h"

#include "host/extensions/nuvnlobr/engine_module_entry.h"

// Forwards solving and the version text to the engine under unmangled C names, which the loader's
// dlsym looks up by string.
extern "C" __attribute__((visibility("default"))) void nuvipopt_solve(
    nuvhost::nuvnlobr::BridgeEvaluator& evaluator, const nuvhost::nuvnlobr::EngineSettings& settings,
    nuvhost::nuvnlobr::EngineOutcome& outcome) {
  // Overwrites the caller's outcome whole; nothing set in it beforehand survives.
  outcome = nuvhost::nuvnlobr::SolveWithInteriorPoint(evaluator, settings);
}

extern "C" __attribute__((visibility("default"))) const char* nuvipopt_version() {
  return nuvhost::nuvnlobr::IpoptVersionText();
}
