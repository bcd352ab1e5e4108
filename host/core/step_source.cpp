/*
 * Keeps one process-wide StepSource, empty until first set; each set overwrites it in place,
 * behind references already handed out.
 */
#include "host/core/step_source.h"

namespace nuvhost {

namespace {
StepSource& Current() {
  static StepSource source;
  return source;
}
}  // namespace

void SetCurrentStepSource(StepSource source) { Current() = std::move(source); }
const StepSource& CurrentStepSource() { return Current(); }

}  // namespace nuvhost
