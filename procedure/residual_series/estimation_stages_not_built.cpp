// Neighbours of the residual series that other parts of the procedure
// build: the conditional-variance recursion of GARCH-family models. Each
// placeholder fails clearly;
// the parts that build them replace this file.
#include "module/host/completion.h"
#include "procedure/residual_series/estimation_stages.h"
#include "procedure/run_state.h"
#include "procedure/step_features.h"

namespace kestrel {

namespace {
constexpr const char* kRecursion = "the conditional-variance recursion of the residual series";
}  // namespace

void StepConditionalVariance(RunState& /*run*/, const double* /*parameters*/, double* /*work*/,
                             double* /*innovation*/, double* /*residual*/, std::int32_t /*ring_position*/) {
  throw StageNotAvailable{kRecursion};
}
void SetVarianceRow(RunState& /*run*/, std::span<const double> /*row*/) {
  throw StageNotAvailable{kRecursion};
}
double CurrentConditionalVariance(RunState& /*run*/) { throw StageNotAvailable{kRecursion}; }
void SetVarianceHistories(RunState& /*run*/, const PresampleValues& /*presample*/) {
  throw StageNotAvailable{kRecursion};
}

}  // namespace kestrel
