// Neighbours of the residual series that other parts of the procedure
// build: the model's row readers, the autoregressive error filter, the
// conditional-variance recursion and the fitted model's parameters. Each
// placeholder fails clearly; the parts that build them replace this file.
#include "module/host/completion.h"
#include "procedure/residual_series/estimation_stages.h"
#include "procedure/run_state.h"
#include "procedure/step_features.h"

namespace kestrel {

namespace {
constexpr const char* kArFilter = "the autoregressive error filter of the residual series";
constexpr const char* kRecursion = "the conditional-variance recursion of the residual series";
constexpr const char* kRows = "re-reading model rows for the residual series";
}  // namespace

void StartArTransform(ArLagSet* /*set*/, int /*mode*/) { throw StageNotAvailable{kArFilter}; }
void ArTransformRow(ArLagSet* /*set*/, int /*missing_row*/, int /*mode*/) {
  throw StageNotAvailable{kArFilter};
}
FilteredRow ArFilterOutput(const ArLagSet& /*set*/) { throw StageNotAvailable{kArFilter}; }
void ArFilterInput(ArLagSet& /*set*/, double /*residual*/) { throw StageNotAvailable{kArFilter}; }

void StepConditionalVariance(RunState& /*run*/, const double* /*parameters*/, double* /*work*/,
                             double* /*innovation*/, double* /*residual*/,
                             std::int32_t /*ring_position*/) {
  throw StageNotAvailable{kRecursion};
}
void SetVarianceRow(RunState& /*run*/, std::span<const double> /*row*/) {
  throw StageNotAvailable{kRecursion};
}
double CurrentConditionalVariance(RunState& /*run*/) { throw StageNotAvailable{kRecursion}; }
void SetVarianceHistories(RunState& /*run*/, const PresampleValues& /*presample*/) {
  throw StageNotAvailable{kRecursion};
}

bool DescribeModelForResiduals(RunState& run, ResidualSeriesModel* /*model*/) {
  ReportStageNotAvailable(run, "the residual series of a fitted model");
  return false;
}
bool DescribeHeteroModel(RunState& run, HeteroVarianceModel* /*model*/) {
  ReportStageNotAvailable(run, "the HETERO variance of a fitted model");
  return false;
}

void StartResidualRows(RunState& /*run*/) { throw StageNotAvailable{kRows}; }
bool ReadResidualRow(RunState& /*run*/, std::span<double> /*row*/) { throw StageNotAvailable{kRows}; }
std::int32_t ResidualRowWidth(RunState& /*run*/) { throw StageNotAvailable{kRows}; }

}  // namespace kestrel
