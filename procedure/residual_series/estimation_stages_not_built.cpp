// A neighbour of the residual series that another part of the procedure
// builds: the fitted HETERO model (HETERO estimation). The placeholder fails
// clearly; the part that builds it replaces this file.
#include "module/host/completion.h"
#include "procedure/residual_series/estimation_stages.h"
#include "procedure/run_state.h"
#include "procedure/step_features.h"

namespace kestrel {

bool DescribeHeteroModel(RunState& run, HeteroVarianceModel* /*model*/) {
  ReportStageNotAvailable(run, "the HETERO variance of a fitted model");
  return false;
}

}  // namespace kestrel
