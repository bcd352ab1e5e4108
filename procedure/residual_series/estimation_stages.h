#pragma once
// What the residual series needs of an estimation stage that is not built
// yet: the fitted parameters of a HETERO model. It fails with a "not
// available yet" ERROR (estimation_stages_not_built.cpp) and never returns a
// made-up value.
#include "procedure/residual_series/residual_series.h"

namespace kestrel {

struct RunState;

// The model's HETERO prediction inputs; false when they cannot be had.
bool DescribeHeteroModel(RunState& run, HeteroVarianceModel* model);

}  // namespace kestrel
