#pragma once
// What the residual series needs of the HETERO estimation stage: the
// fitted parameters of a HETERO model (hetero_model_description.cpp), never
// a made-up value.
#include "procedure/residual_series/residual_series.h"

namespace kestrel {

struct ByGroupRunState;
struct ModelRunState;

// The model's HETERO prediction inputs; false when they cannot be had.
bool DescribeHeteroModel(ByGroupRunState& group_run, ModelRunState& model_run, HeteroVarianceModel* model);

}  // namespace kestrel
