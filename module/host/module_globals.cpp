#include "module/host/module_globals.h"

namespace kestrel {

ModuleGlobals& Globals() {
  static ModuleGlobals globals;
  return globals;
}

nuv::TaskRecord* CurrentTaskRecord() {
  nuv::HostObject* host = Host();
  if (host->current_task != nullptr) return host->current_task;
  nuv::TaskRecord* step_task = host->task;
  void* current = step_task->current;
  // The value 1 in the first word means the step's task record itself.
  if (current == nullptr || reinterpret_cast<std::uintptr_t>(current) == 1) return step_task;
  return static_cast<nuv::TaskRecord*>(current);
}

void* CurrentSession() { return CurrentTaskRecord()->session; }

}  // namespace kestrel
