#pragma once
// The step's OUTEST data set between the run state and outputs/: the
// procedure gathers the unions, options and buffers the definition and the
// row writers read (DefineOutestDataSet is declared in step_features.h).
#include "outputs/outest_rows.h"

namespace kestrel {

struct StepRunState;

struct RunState;

// The defined data set as the row writers see it: its layout, writer, value
// array and row buffers, and the run-wide variable list and AR lags.
OutestSink OutestSinkOf(StepRunState& run);

}  // namespace kestrel
