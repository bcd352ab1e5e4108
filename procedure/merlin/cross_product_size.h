#pragma once
// The one allocation of a fit that grows with the square of the model's
// size: the packed cross-products matrix of the design columns (its
// restriction rows are held apart and grow only with their count times the
// columns). A model whose matrix the cross-product services would
// not accept (CrossProductOrderFits) is refused with a clear message before
// the fit's passes over its rows, rather than left to exhaust the machine's
// memory in the middle of a pass.
#include <cstdint>

namespace kestrel {

struct StepRunState;

struct RunState;

// The completion code of a refused model: 1016, or 116 when the step has
// two or more BY variables.
std::int32_t OversizedModelStatus(std::int32_t by_variable_count);

// Ends the step with the message and OversizedModelStatus when the matrix
// of the given order is too large.
void RefuseOversizedCrossProducts(StepRunState& run, std::int64_t order);

}  // namespace kestrel
