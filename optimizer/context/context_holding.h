#pragma once
// The context a set of parts belongs to, for a routine slot whose routines
// still call routines that take the whole context. Every set the context
// hands out (part_sets.h) holds its own parts, so the context is the object
// its iterate part is a base of; the assert checks that every part is a
// base of that one object. A routine whose callees all take parts does not
// need it.
#include "module/host/debug_assert.h"
#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

inline OptimizerContext& ContextHolding(const SolverParts& run) {
  OptimizerContext& ctx = static_cast<OptimizerContext&>(run.Iterate());
  KESTREL_ASSERT(&ctx.Shape() == &run.Shape() && &ctx.Slots() == &run.Slots() &&
                 &ctx.Constraints() == &run.Constraints() && &ctx.Counters() == &run.Counters() &&
                 &ctx.Settings() == &run.Settings() && &ctx.Stopping() == &run.Stopping() &&
                 &ctx.ActiveSet() == &run.ActiveSet() && &ctx.Progress() == &run.Progress() &&
                 &ctx.Work() == &run.Work());
  return ctx;
}

}  // namespace kestrel::optimizer
