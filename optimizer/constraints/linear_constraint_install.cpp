#include "optimizer/constraints/linear_constraint_install.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstddef>

#include "module/host/catalogue_messages.h"
#include "module/host/debug_assert.h"

namespace kestrel::optimizer {

namespace {

// Equal bounds within the feasibility tolerance fix a parameter, as the
// bound classification of the redundancy removal decides.
bool Fixed(double lower, double upper, double tol) {
  return lower > -DBL_MAX && upper < DBL_MAX && upper <= lower + tol * (std::fabs(lower) + 1.0);
}

}  // namespace

void ReadDenseLinearRow(const RoutineSlots& /*slots*/, const ProblemShape& shape,
                        const ConstraintData& constraints, int row, std::span<double> out) {
  const std::size_t n = static_cast<std::size_t>(shape.paramCount);
  KESTREL_ASSERT(out.size() == n && row >= 0);
  const double* a = constraints.linearRows + static_cast<std::size_t>(row) * n;
  std::copy(a, a + n, out.begin());
}

LinearConstraintInstall InstallLinearConstraints(OptimizerContext& ctx, const LinearConstraintSet& set,
                                                 OptionalTableOutput table) {
  const int n = ctx.paramCount;
  const bool bounded = !set.lower.empty();
  const int rows = static_cast<int>(set.rhs.size());
  assert(!bounded ||
         (set.lower.size() == static_cast<std::size_t>(n) && set.upper.size() == set.lower.size()));
  assert(set.coefficients.size() == static_cast<std::size_t>(rows) * static_cast<std::size_t>(n));
  assert(set.equalityRows >= 0 && set.equalityRows <= rows);

  int fixed = 0;
  int bound_sides = 0;
  for (int j = 0; j < n; ++j) {
    ctx.lowerBounds[j] = bounded ? set.lower[j] : kNoLowerBound;
    ctx.upperBounds[j] = bounded ? set.upper[j] : kNoUpperBound;
    if (!bounded) continue;
    if (Fixed(ctx.lowerBounds[j], ctx.upperBounds[j], ctx.feasibilityTol)) {
      ++fixed;
      ++bound_sides;
    } else {
      bound_sides += (ctx.lowerBounds[j] > -DBL_MAX ? 1 : 0) + (ctx.upperBounds[j] < DBL_MAX ? 1 : 0);
    }
  }
  std::copy(set.coefficients.begin(), set.coefficients.end(), ctx.linearRows);
  std::copy(set.rhs.begin(), set.rhs.end(), ctx.linearRhs);
  ctx.sparseRows = 0;
  ctx.linearRowRoutine = &ReadDenseLinearRow;
  ctx.hasBounds = bounded ? 1 : 0;
  ctx.hasLinear = rows > 0 ? 1 : 0;
  ctx.linearRowCount = rows;
  ctx.linearEqualityRowCount = set.equalityRows;
  ctx.equalityCount = ctx.nonlinearEqualityCount + set.equalityRows + fixed;
  ctx.constraintCount = bound_sides + rows + ctx.nonlinearCount;

  LinearConstraintInstall install;
  if (ctx.hasLinear == 0) return install;
  LinearRowStorage storage;
  storage.values = ctx.linearRows;
  install.redundancy = RemoveRedundantLinearConstraints(ctx, storage, table);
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
