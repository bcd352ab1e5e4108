#pragma once
// The HETERO statement of a KESTREL model read into the model's HeteroSpec.
#include "interface/statements.h"

namespace kestrel {

struct StepRunState;
struct ByGroupRunState;
struct HeteroSpec;

// Reads the options of the HETERO statement that follows the MODEL at
// `model_index` into `hetero_spec`, with their defaults, and returns the
// number of variance parameters; 0 when it names no variance model.
int ReadHeteroStatement(StepRunState& step_run, ByGroupRunState& group_run, HeteroSpec* hetero_spec,
                        nuv::ParsedStatement& hetero, nuv::ParsedStatement& model, int model_index);

}  // namespace kestrel
