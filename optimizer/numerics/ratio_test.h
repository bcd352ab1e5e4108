#pragma once
// The ratio test: how far the optimiser may move from x along d before an
// inactive bound or linear inequality blocks, and which blocks first.
//
// Constraint codes: 0 .. n-1 the lower bound of parameter i, n .. 2n-1 the
// upper bound of parameter i - n, 2n + r linear row r (a'x >= b; equality
// rows, which come first, are never tested).
#include <cstddef>
#include <cstdint>
#include <span>

#include "optimizer/context/optimizer_context.h"

namespace kestrel::optimizer {

inline constexpr int kNoBlockingConstraint = -1;

// Entries of a near-active list: max(n, constraintCount).
inline int NearActiveListSize(const ProblemShape& shape) {
  return shape.paramCount > shape.constraintCount ? shape.paramCount : shape.constraintCount;
}

// The ratio test reads the problem's sizes, bounds and linear rows (through
// the row routine), the active set and the feasibility tolerance, and
// writes progress.maxFeasibleStep (and activeSet.rowWork as row storage).
//
// mode or flag non-zero: the step is the full ratio; both 0: it is capped at
// 1 (a Newton-type step) and then no constraint blocks. limit: only
// parameters i < limit and rows r with n + r < limit are examined; 0 means
// all. blocking receives the code of the blocking constraint (-1 none) or,
// when a near-active list is given, the number of entries written to it:
// every inactive constraint already within tolerance towards which d moves
// (the list holds max(n, constraintCount) entries).
//
// Stores the step in ctx.maxFeasibleStep and returns the number of
// constraints that x already violates and d violates further (the step is
// then 0); otherwise -1 when the step is at most DBL_MIN, else 0.
// kInconsistent when the list would overflow.
int FindBlockingConstraint(const ProblemShape& shape, const TechniqueSettings& settings,
                           const RoutineSlots& slots, const ConstraintData& constraints,
                           const ActiveSetState& activeSet, ProgressMeasures& progress, int mode, int flag,
                           int limit, std::span<const double> x, std::span<const double> d, int& blocking,
                           std::span<std::int32_t> list);

}  // namespace kestrel::optimizer
