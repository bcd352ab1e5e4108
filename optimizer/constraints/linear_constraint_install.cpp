/*
 * Turns a caller's bounds and dense rows into the solver context and then thins the rows. The
 * bounds are copied first, since the counts of fixed parameters and finite sides are gathered in
 * the same loop; the rows, the dense reader and the shape's counts follow. All of this must stand
 * before the redundancy removal runs, because it works on the context's copy and shrinks the
 * counts in place. The caller's set is left as it was.
 */
#include "optimizer/constraints/linear_constraint_install.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <numeric>

#include "module/host/catalogue_messages.h"
#include "module/host/debug_assert.h"

namespace kestrel::optimizer {

namespace {

// Equal bounds within the feasibility tolerance fix a parameter, as the
// bound classification of the redundancy removal decides.
bool Fixed(double lower, double upper, double tol) {
  // The slack grows with the size of the lower bound: with tol 1e-8 and lower 99, an upper bound
  // up to about 99.000001 fixes the parameter. An upper bound below the lower one passes the test
  // as well.
  return lower > -DBL_MAX && upper < DBL_MAX && upper <= lower + tol * (std::fabs(lower) + 1.0);
}

}  // namespace

void ReadDenseLinearRow(const RoutineSlots& /*slots*/, const ProblemShape& shape,
                        const ConstraintData& constraints, int row, std::span<double> out) {
  const std::size_t n = static_cast<std::size_t>(shape.paramCount);
  KESTREL_ASSERT(out.size() == n && row >= 0);
  const std::span<const double> a = From(constraints.linearRows, static_cast<std::size_t>(row) * n);
  std::ranges::copy(Leading(a, n), out.begin());
}

LinearConstraintInstall InstallLinearConstraints(const LinearPreparationParts& run,
                                                 const LinearConstraintSet& set, OptionalTableOutput table,
                                                 std::span<double> rowValues) {
  ProblemShape& shape = run.Shape();
  ConstraintData& constraints = run.Constraints();
  const int n = shape.paramCount;
  const bool bounded = !set.lower.empty();
  const int rows = static_cast<int>(set.rhs.size());
  assert(!bounded ||
         (set.lower.size() == static_cast<std::size_t>(n) && set.upper.size() == set.lower.size()));
  assert(set.coefficients.size() == static_cast<std::size_t>(rows) * static_cast<std::size_t>(n));
  assert(set.equalityRows >= 0 && set.equalityRows <= rows);
  assert(rowValues.empty() || rowValues.size() == static_cast<std::size_t>(rows));

  int fixed = 0;
  int bound_sides = 0;
  for (int j = 0; j < n; ++j) {
    constraints.lowerBounds[j] = bounded ? set.lower[j] : kNoLowerBound;
    constraints.upperBounds[j] = bounded ? set.upper[j] : kNoUpperBound;
    if (!bounded) continue;
    if (Fixed(constraints.lowerBounds[j], constraints.upperBounds[j], run.Settings().feasibilityTol)) {
      ++fixed;
      ++bound_sides;
    } else {
      // A range with one finite side adds 1, with two adds 2, and a fixed parameter added 1 above.
      // Bounds [0,0], [0,none] and [0,5] give 1 + 1 + 2 = 4 sides and fixed = 1.
      bound_sides += (constraints.lowerBounds[j] > -DBL_MAX ? 1 : 0) +
                     (constraints.upperBounds[j] < DBL_MAX ? 1 : 0);
    }
  }
  std::copy(set.coefficients.begin(), set.coefficients.end(), constraints.linearRows.begin());
  std::copy(set.rhs.begin(), set.rhs.end(), constraints.linearRhs.begin());
  shape.sparseRows = 0;
  run.Slots().linearRowRoutine = &ReadDenseLinearRow;
  shape.hasBounds = bounded ? 1 : 0;
  shape.hasLinear = rows > 0 ? 1 : 0;
  shape.linearRowCount = rows;
  shape.linearEqualityRowCount = set.equalityRows;
  shape.equalityCount = shape.nonlinearEqualityCount + set.equalityRows + fixed;
  shape.constraintCount = bound_sides + rows + shape.nonlinearCount;

  LinearConstraintInstall install;
  // Without rows the removal is not run: the counts set above stand and keptRows stays empty.
  if (shape.hasLinear == 0) return install;
  install.keptRows.resize(static_cast<std::size_t>(rows));
  std::iota(install.keptRows.begin(), install.keptRows.end(), 0);
  LinearRowStorage storage;
  storage.values = constraints.linearRows;
  storage.rowValues = rowValues;
  // Starts as 0, 1, 2 and so on and is compacted along with the rows, so that entry k still names
  // the set's row after the removal.
  storage.rowNumbers = install.keptRows;
  install.redundancy = RemoveRedundantLinearConstraints(run, storage, table);
  // The removal has lowered linearRowCount, so the tail is stale; the clamp keeps a negative count
  // from becoming a huge size.
  install.keptRows.resize(static_cast<std::size_t>(std::max(shape.linearRowCount, 0)));
  if (install.redundancy.repeatedRows > 0) {
    install.messages[install.messageCount++] = MessageText::WithInteger(messages::kRepeatedRowsRemoved,
                                                                        install.redundancy.repeatedRows);
  }
  if (install.redundancy.dependentEqualities > 0) {
    install.messages[install.messageCount++] = MessageText::WithInteger(
        messages::kDependentEqualitiesRemoved, install.redundancy.dependentEqualities);
  }
  return install;
}

}  // namespace kestrel::optimizer
