#pragma once
// The HETERO statement of a KESTREL model read into the model's HeteroSpec.
#include "interface/statements.h"

namespace kestrel {

struct HeteroSpec;
struct ModelStatementSlot;

// Reads the options of the HETERO statement that follows the MODEL whose
// slot is given (null: the MODEL has none) into `hetero_spec`, with their
// defaults, and returns the number of variance parameters; 0 when it names
// no variance model.
int ReadHeteroStatement(ModelStatementSlot* slot, HeteroSpec* hetero_spec, nuv::ParsedStatement& hetero,
                        nuv::ParsedStatement& model);

}  // namespace kestrel
