#pragma once
// What the residual series needs of estimation stages that are not built
// yet: the conditional-variance recursion of GARCH-family models and the
// fitted parameters of a HETERO model. Each of these fails with a "not
// available yet" ERROR (estimation_stages_not_built.cpp); none returns a
// made-up value.
#include <cstdint>
#include <span>

#include "procedure/residual_series/residual_series.h"

namespace kestrel {

struct RunState;

// Thrown by a stage that is not built yet; the residual series turns it
// into the step's "not available yet" ERROR.
struct StageNotAvailable {
  const char* stage;
};

// One step of the model's conditional-variance recursion.
void StepConditionalVariance(RunState& run, const double* parameters, double* work, double* innovation,
                             double* residual, std::int32_t ring_position);
// Hands the recursion the current row (HETERO values from position k + 1).
void SetVarianceRow(RunState& run, std::span<const double> row);
// The conditional variance the last step left first in the variance history.
double CurrentConditionalVariance(RunState& run);
// Writes the pre-sample histories into the run state's variance work array.
void SetVarianceHistories(RunState& run, const PresampleValues& presample);

// The model's HETERO prediction inputs; false when they cannot be had.
bool DescribeHeteroModel(RunState& run, HeteroVarianceModel* model);

}  // namespace kestrel
