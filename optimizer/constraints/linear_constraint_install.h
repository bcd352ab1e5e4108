#pragma once
// Installs the bounds and linear constraint rows of a problem in the
// optimiser's context and prepares them once, before the feasible start and
// the first iteration: rows that repeat an earlier row and dependent linear
// equalities are removed (RemoveRedundantLinearConstraints), and the caller
// learns which notes to issue about the removal.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "optimizer/constraints/redundant_rows.h"
#include "optimizer/context/table_output.h"

namespace kestrel::optimizer {

// The bounds and linear rows of a problem as the caller holds them.
struct LinearConstraintSet {
  std::span<const double> lower;         // n values, or empty: no bounds
  std::span<const double> upper;         // n values, or empty: no bounds
  std::span<const double> coefficients;  // n per row, the equality rows first
  std::span<const double> rhs;           // one per row: a'x = b, then a'x >= b
  int equalityRows = 0;
};

struct LinearConstraintInstall {
  RedundancyReport redundancy;
  // The notes the caller issues, in order: 549/50 when repeated rows went,
  // 549/51 when dependent equalities went, each with its count.
  std::array<MessageText, 2> messages{};
  int messageCount = 0;
  // The set's number of each row kept, in the order the context holds
  // them: row k of the context is row keptRows[k] of the set.
  std::vector<std::int32_t> keptRows;
};

// Copies the set into the constraints' lowerBounds, upperBounds, linearRows
// (dense) and linearRhs, which must have room for n values and for the
// rows; installs the dense row reader as the slots' linearRowRoutine; sets hasBounds,
// hasLinear, linearRowCount, linearEqualityRowCount, equalityCount
// (nonlinear equalities, linear equality rows, fixed parameters) and
// constraintCount (finite bound sides, a fixed parameter once, linear rows,
// nonlinear constraints) from the set and the shape's nonlinearCount and
// nonlinearEqualityCount; then removes the redundant rows, which updates
// the counts, the rows, boundState and freeIndexList. `table` receives the
// LinConDel listing at print level above 2 (std::nullopt: no listing).
// `rowValues` (one per row, or empty) is compacted with the rows, so that
// value k afterwards belongs to the k-th row kept.
[[nodiscard]] LinearConstraintInstall InstallLinearConstraints(const LinearPreparationParts& run,
                                                               const LinearConstraintSet& set,
                                                               OptionalTableOutput table,
                                                               std::span<double> rowValues = {});

// linearRowRoutine of dense rows: copies the n coefficients of `row`.
void ReadDenseLinearRow(const RoutineSlots& slots, const ProblemShape& shape,
                        const ConstraintData& constraints, int row, std::span<double> out);

}  // namespace kestrel::optimizer
