#pragma once
// Names and labels of the design columns through level-description tables,
// for a design whose column naming mode is 0 (neither procedure makes one).
#include "design/design_context.h"

namespace kestrel {

// Fills the design's column names and labels (arrays made by the caller)
// and raises its longest name and label. Returns 0, or 1 when the
// temporary pool cannot be made (the names stay empty).
[[nodiscard]] int BuildLevelDescriptions(DesignContext* context);

}  // namespace kestrel
