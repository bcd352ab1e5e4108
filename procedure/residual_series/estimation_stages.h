#pragma once
// What the residual series needs of the model's row readers and of the
// estimation: the rows of the current BY group, the autoregressive error
// filter and the conditional-variance recursion. Until those parts are
// built, each of these ends the model with a "not available yet" ERROR
// (estimation_stages_not_built.cpp); none returns a made-up value.
#include <cstdint>
#include <span>

#include "procedure/residual_series/residual_series.h"

namespace kestrel {

struct ArLagSet;
struct RunState;

// Thrown by a stage that is not built yet; the residual series turns it
// into the step's "not available yet" ERROR.
struct StageNotAvailable {
  const char* stage;
};

// Starts a pass of the AR error filter (empty lag window, scale 1); sets
// the set's non-stationary flag when the polynomial is not stationary.
void StartArTransform(ArLagSet* set, int mode);
// Transforms the row in the set's input row (the residual and 1) into its
// output row; missing_row 1 advances the filter over a missing row.
void ArTransformRow(ArLagSet* set, int missing_row, int mode);
// The first value of the set's output row and of its initial-observation
// factor after ArTransformRow.
FilteredRow ArFilterOutput(const ArLagSet& set);
// Places a residual in the set's input row.
void ArFilterInput(ArLagSet& set, double residual);
// One step of the model's conditional-variance recursion.
void StepConditionalVariance(RunState& run, const double* parameters, double* work,
                             double* innovation, double* residual, std::int32_t ring_position);
// Hands the recursion the current row (HETERO values from position k + 1).
void SetVarianceRow(RunState& run, std::span<const double> row);
// The conditional variance the last step left first in the variance history.
double CurrentConditionalVariance(RunState& run);
// Writes the pre-sample histories into the run state's variance work array.
void SetVarianceHistories(RunState& run, const PresampleValues& presample);

// The current model's fitted parameters and settings as the series reads
// them; false (after the step's ERROR) when they cannot be had.
bool DescribeModelForResiduals(RunState& run, ResidualSeriesModel* model);
// The model's HETERO prediction inputs; false when they cannot be had.
bool DescribeHeteroModel(RunState& run, HeteroVarianceModel* model);

// The rows of the current model in the current BY group, re-read from the
// input data set: positioned before the first usable row, then one row at
// a time (false at the end). Width: the row's values.
void StartResidualRows(RunState& run);
bool ReadResidualRow(RunState& run, std::span<double> row);
std::int32_t ResidualRowWidth(RunState& run);

}  // namespace kestrel
