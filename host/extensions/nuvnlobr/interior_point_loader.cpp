// The engine module's side of the interior-point module
// (interior_point_entry.h): loads it the first time a problem needs Ipopt.
#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "host/extensions/nuvnlobr/engine_module_entry.h"
#include "host/extensions/nuvnlobr/interior_point_entry.h"

namespace nuvhost::nuvnlobr {

namespace {

struct InteriorPointModule {
  InteriorPointSolveEntry solve = nullptr;
  InteriorPointVersionEntry version = nullptr;
  std::string error;  // why it could not be loaded; empty when loaded
};

// The folder this module was loaded from: the interior-point module is
// built beside it.
std::filesystem::path EngineModuleFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&EngineModuleFolder), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  return std::filesystem::path(info.dli_fname).parent_path();
}

InteriorPointModule LoadInteriorPointModule() {
  InteriorPointModule module;
  const std::filesystem::path path = EngineModuleFolder() / kInteriorPointModuleName;
  // Kept for the life of the process, as the engine module itself: Ipopt
  // keeps its registered options from one problem to the next.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    // dlerror's text names the file.
    module.error = reason != nullptr ? std::string(reason) : path.string() + ": not loaded";
    return module;
  }
  module.solve = reinterpret_cast<InteriorPointSolveEntry>(dlsym(library, kInteriorPointSolveSymbol));
  module.version = reinterpret_cast<InteriorPointVersionEntry>(dlsym(library, kInteriorPointVersionSymbol));
  if (module.solve == nullptr || module.version == nullptr) {
    module.error = path.string() + ": the module does not export the interior-point engine's entry points";
    module.solve = nullptr;
    module.version = nullptr;
  }
  return module;
}

const InteriorPointModule& InteriorPoint() {
  static const InteriorPointModule module = LoadInteriorPointModule();
  return module;
}

}  // namespace

EngineOutcome SolveWithInteriorPoint(BridgeEvaluator& evaluator, const EngineSettings& settings) {
  const InteriorPointModule& module = InteriorPoint();
  EngineOutcome outcome;
  if (module.solve == nullptr) {
    outcome.code = nuv::BridgeRunResult::kNotSolved;
    outcome.reason = "The interior-point engine could not be loaded (" + module.error + ").";
    outcome.module_missing = true;
    return outcome;
  }
  module.solve(evaluator, settings, outcome);
  return outcome;
}

const char* IpoptVersionText() {
  const InteriorPointModule& module = InteriorPoint();
  return module.version != nullptr ? module.version() : "(the interior-point engine could not be loaded)";
}

}  // namespace nuvhost::nuvnlobr
