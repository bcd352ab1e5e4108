#pragma once
// The level combinations that occur in the data for every effect with CLASS
// members: one pass over the rows, one sorted table per effect.
#include "design/design_context.h"

namespace kestrel {

void CollectEffectLevels(DesignContext* context);

}  // namespace kestrel
