#pragma once
// Prepares the linear constraints of a problem once, before the first
// iteration: rows that repeat an earlier row (coefficients and right-hand
// side equal within 1.11e-15 relative) are removed; the bounds are
// classified (equal bounds fix a parameter, the free ones first in
// freeIndexList); equality rows that are linearly dependent on earlier ones
// over the free parameters (Givens QR built row by row, rank decided by
// dependenceTol relative to the largest pivot) are removed when their
// right-hand sides agree with the rows they depend on. A dependent equality
// whose right-hand side contradicts them is kept, so that the problem shows
// as infeasible instead of being solved without it.
#include <cstdint>
#include <functional>
#include <optional>

#include "optimizer/constraints/active_set.h"

namespace kestrel::optimizer {

class OptimizerTableOutput;

// Where a listing goes: a table output, or none (std::nullopt).
using OptionalTableOutput = std::optional<std::reference_wrapper<OptimizerTableOutput>>;

// The caller's row storage, compacted in place: sparse (column index and
// value per stored coefficient, rowEnds[i] the position after row i's last
// one) or dense (n values per row).
struct LinearRowStorage {
  bool sparse = false;
  std::int32_t* columns = nullptr;
  std::int32_t* rowEnds = nullptr;
  double* values = nullptr;
};

struct RedundancyReport {
  int repeatedRows = 0;            // removed: they repeat an earlier row
  int dependentEqualities = 0;     // removed: consistent combinations of earlier equalities
  int inconsistentEqualities = 0;  // kept: dependent, but their right-hand sides contradict
  int contradictoryBounds = 0;     // upper bound below the lower one beyond tolerance (left as they are)
  bool consistent = true;          // false: the compaction found the counts out of step
};

// Updates linearRowCount, linearEqualityRowCount, equalityCount,
// constraintCount, linearRhs and the storage; boundState and freeIndexList
// hold the bound classification. With printLevel above 2 and a `table`,
// each kind of removal is listed in the LinConDel table before the rows go.
// Work: constraintWorkList (row marks), nullSpaceBasis, constraintFactor,
// rotationWork, diffVector, rowWork, xSaved, direction.
RedundancyReport RemoveRedundantLinearConstraints(OptimizerContext& ctx, const LinearRowStorage& storage,
                                                  OptionalTableOutput table);

}  // namespace kestrel::optimizer
