// The host's side of the engine module (engine_module_entry.h): loads it on
// the first solve and hands each problem to it.
#include <dlfcn.h>
#include <malloc.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host/core/session.h"
#include "host/extensions/nuvnlobr/engine_module_entry.h"
#include "host/extensions/nuvnlobr/ipopt_engine.h"

namespace nuvhost::nuvnlobr {

namespace {

// Heap the allocator keeps beyond what is in use when it grows or gives
// memory back. The engine's linear solver allocates and frees its work
// arrays at every factorisation and solve (several an iteration, however
// small the problem): with the default (none) the heap's top went back to
// the system each time and its pages were faulted in and cleared again,
// a third of the CPU of a GARCH fit over 500 rows. Address space only:
// the pages are not touched until used.
constexpr int kEngineHeapPad = 64 << 20;

struct EngineModule {
  EngineSolveEntry solve = nullptr;
  EngineVersionEntry version = nullptr;
  std::string error;  // why it could not be loaded; empty when loaded
};

// Where the module may be: beside the running program (nuv, and the test
// and benchmark programs of a build), then the build's own output folder
// (a benchmark program runs from a folder below it).
std::vector<std::filesystem::path> EngineModuleCandidates() {
  std::vector<std::filesystem::path> candidates;
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) candidates.push_back(self.parent_path() / kEngineModuleName);
#ifdef NUV_ENGINE_MODULE_DIR
  candidates.push_back(std::filesystem::path(NUV_ENGINE_MODULE_DIR) / kEngineModuleName);
#endif
  return candidates;
}

EngineModule LoadEngineModule() {
  EngineModule module;
  for (const std::filesystem::path& path : EngineModuleCandidates()) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) continue;
    // Kept for the life of the process: the engine's libraries hold state
    // of their own, and a second step reuses them.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* reason = dlerror();
      module.error = path.string() + ": " + (reason != nullptr ? reason : "not loaded");
      return module;
    }
    module.solve = reinterpret_cast<EngineSolveEntry>(dlsym(library, kEngineSolveSymbol));
    module.version = reinterpret_cast<EngineVersionEntry>(dlsym(library, kEngineVersionSymbol));
    if (module.solve == nullptr || module.version == nullptr) {
      module.error = path.string() + ": the module does not export the engine's entry points";
      module.solve = nullptr;
      module.version = nullptr;
      return module;
    }
    mallopt(M_TOP_PAD, kEngineHeapPad);
    return module;
  }
  module.error = std::string(kEngineModuleName) + " was not found beside the program";
  return module;
}

const EngineModule& Engine() {
  static const EngineModule module = LoadEngineModule();
  return module;
}

}  // namespace

const char* EngineVersionText() {
  const EngineModule& module = Engine();
  return module.version != nullptr ? module.version() : "(the engine module could not be loaded)";
}

EngineOutcome SolveWithEngine(BridgeEvaluator& evaluator, const EngineSettings& settings) {
  EngineOutcome outcome;
  const EngineModule& module = Engine();
  if (module.solve == nullptr) {
    outcome.code = nuv::BridgeRunResult::kNotSolved;
    outcome.reason = "The optimisation engine could not be loaded (" + module.error + ").";
    // The fit ends unsolved; the log says why, as the procedure's own
    // messages only say that it did not converge.
    if (Session::HasCurrent()) Session::Current().Log(LogLevel::Error, outcome.reason);
    return outcome;
  }
  module.solve(evaluator, settings, outcome);
  // The interior-point module, which the engine module loads itself, was
  // missing: the log says so, as for the engine module above.
  if (outcome.module_missing && Session::HasCurrent())
    Session::Current().Log(LogLevel::Error, outcome.reason);
  return outcome;
}

}  // namespace nuvhost::nuvnlobr
