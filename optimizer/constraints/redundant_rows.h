#pragma once
// Prepares the linear constraints of a problem once, before the first
// iteration: rows that repeat an earlier row (coefficients and right-hand
// side equal within 1.11e-15 relative) are removed; the bounds are
// classified (equal bounds fix a parameter, the free ones first in
// freeIndexList); equality rows that are linearly dependent on earlier ones
// over the free parameters (each row re-orthogonalised against the rows kept
// before it; dependent when what is left is at most dependenceTol of the
// row's length) are removed when their right-hand sides agree with the rows
// they depend on. A dependent equality
// whose right-hand side contradicts them is kept, so that the problem shows
// as infeasible instead of being solved without it.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "optimizer/constraints/active_set.h"

namespace kestrel::optimizer {

class OptimizerTableOutput;

// Where a listing goes: a table output, or none (std::nullopt).
using OptionalTableOutput = std::optional<std::reference_wrapper<OptimizerTableOutput>>;

// What the preparation of the bounds and linear rows reads and writes: the
// problem's constraint counts and switches (shape), the row routine it
// installs (slots), the bounds and rows (constraints), the bound
// classification and the factor of the equality rows (active set), scratch
// vectors of the iterate and work areas, and the parameter names of the
// listing (tables). Never the technique's stopping rules, counters or
// progress.
class LinearPreparationParts {
 public:
  LinearPreparationParts(ProblemShape& shape, const TechniqueSettings& settings, RoutineSlots& slots,
                         ConstraintData& constraints, IterateState& iterate, WorkAreas& work,
                         ActiveSetState& activeSet, const TableOutputs& tables)
      : shape_(shape),
        settings_(settings),
        slots_(slots),
        constraints_(constraints),
        iterate_(iterate),
        work_(work),
        activeSet_(activeSet),
        tables_(tables) {}

  ProblemShape& Shape() const { return shape_; }
  const TechniqueSettings& Settings() const { return settings_; }
  RoutineSlots& Slots() const { return slots_; }
  ConstraintData& Constraints() const { return constraints_; }
  IterateState& Iterate() const { return iterate_; }
  WorkAreas& Work() const { return work_; }
  ActiveSetState& ActiveSet() const { return activeSet_; }
  const TableOutputs& Tables() const { return tables_; }
  // The read-only view a listing of the active set's rows takes.
  ActiveSetChangeParts Change() const {
    return {shape_, settings_, slots_, constraints_, iterate_, work_, activeSet_};
  }

 private:
  ProblemShape& shape_;
  const TechniqueSettings& settings_;
  RoutineSlots& slots_;
  ConstraintData& constraints_;
  IterateState& iterate_;
  WorkAreas& work_;
  ActiveSetState& activeSet_;
  const TableOutputs& tables_;
};

// The caller's row storage, compacted in place: sparse (column index and
// value per stored coefficient, rowEnds[i] the position after row i's last
// one) or dense (n values per row).
struct LinearRowStorage {
  bool sparse = false;
  std::span<std::int32_t> columns;
  std::span<std::int32_t> rowEnds;
  std::span<double> values;
  // One value per row that travels with its row (empty: none), such as
  // the factor a row was normalised by.
  std::span<double> rowValues;
  // The caller's number of each row, travelling with it (empty: none), so
  // that a kept row can still be told by the number the caller gave it.
  std::span<std::int32_t> rowNumbers;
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
// Work: constraintWorkList (row marks), nullSpaceBasis (afterwards the
// orthonormal basis of the kept equality rows' free parts, vector q at
// position q n), constraintFactor (their coefficients on that basis),
// rotationWork, diffVector, rowWork, xSaved, direction.
[[nodiscard]] RedundancyReport RemoveRedundantLinearConstraints(const LinearPreparationParts& run,
                                                                const LinearRowStorage& storage,
                                                                OptionalTableOutput table);

}  // namespace kestrel::optimizer
