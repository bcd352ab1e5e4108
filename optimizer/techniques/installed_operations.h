#pragma once
// The active-set operations a technique runs with: the caller's set when one
// is installed, else the bounds-only set.
#include "optimizer/context/context_parts.h"
#include "optimizer/numerics/active_set_operations.h"

namespace kestrel::optimizer {

inline const ActiveSetOperations& InstalledOperations(const RoutineSlots& slots) {
  return slots.activeSetOperations != nullptr ? *slots.activeSetOperations : BoundActiveSetOperations();
}

}  // namespace kestrel::optimizer
