#include "module/host/completion.h"

#include <cstdlib>

namespace kestrel {

void EndStep(int code, int second) {
  HostErrorExit(code, second);
  // A nonzero completion code never comes back; a host that returned anyway
  // would leave the step in an undefined state.
  std::abort();
}

}  // namespace kestrel
