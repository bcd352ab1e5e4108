// The engine module's two exported entry points (engine_module_entry.h):
// each problem goes to the engine for its kind, problems with bounds alone
// to the active-set engine (nlopt_engine.h), the others to Ipopt.
#include "host/extensions/nuvnlobr/engine_module_entry.h"

#include <string>

#include "host/extensions/nuvnlobr/nlopt_engine.h"

extern "C" __attribute__((visibility("default"))) void nuvnleng_solve(
    nuvhost::nuvnlobr::BridgeEvaluator& evaluator, const nuvhost::nuvnlobr::EngineSettings& settings,
    nuvhost::nuvnlobr::EngineOutcome& outcome) {
  using namespace nuvhost::nuvnlobr;
  outcome = UsesActiveSetEngine(evaluator.shape(), settings) ? SolveWithActiveSetEngine(evaluator, settings)
                                                             : SolveWithInteriorPoint(evaluator, settings);
}

extern "C" __attribute__((visibility("default"))) const char* nuvnleng_version() {
  static const std::string text = std::string("NLopt ") + nuvhost::nuvnlobr::NloptVersionText() + ", Ipopt " +
                                  nuvhost::nuvnlobr::IpoptVersionText();
  return text.c_str();
}
