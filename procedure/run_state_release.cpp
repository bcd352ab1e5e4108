// The handler's end-of-group release of the model's design state.
#include "design/design_context.h"
#include "procedure/run_state.h"
#include "procedure/step_features.h"

namespace kestrel {

void ReleaseDesign(ByGroupRunState& run, unsigned mask) { ReleaseDesign(&run.design, mask); }

}  // namespace kestrel
