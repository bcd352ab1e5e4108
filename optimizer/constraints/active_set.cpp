/*
 * Holds the rules that the active-set routines share: the tolerances they compare against, how a
 * constraint code splits into linear rows and nonlinear constraints, and how the coefficients of a
 * constraint are fetched. Codes below linearRowCount are linear rows and the rest index the
 * nonlinear Jacobian, a split that the code tests and FetchConstraintRow both rely on. ResetBasis
 * gives the starting state, from which constraints are added one at a time.
 */
#include "optimizer/constraints/active_set.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "module/machine_constants.h"
#include "optimizer/context/array_views.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/packed_kernels.h"

namespace kestrel::optimizer {

namespace {
constexpr double kTinyMultiplierBase = machine::kUnitRoundoffDecimal;
constexpr double kMultiplierCap = 0.001;
}  // namespace

double FeasibilityTolerance(const TechniqueSettings& settings, int k) {
  double tol = settings.feasibilityTol;
  for (int e = 0; e < k; ++e) tol *= 10.0;
  return tol;
}

double RowTolerance(double tol, double b) { return std::max(tol, tol * (std::fabs(b) + 1.0)); }

double MultiplierTolerance(const ProblemShape& shape, const TechniqueSettings& settings,
                           const StoppingRules& stopping, const ActiveSetState& activeSet,
                           const ProgressMeasures& progress) {
  const double given = settings.multiplierTol;
  if (!IsUnset(given) && given > 0.0) return given;
  const int free_count = shape.paramCount - activeSet.activeBoundCount;
  // With as many active constraints as free parameters no null-space direction is left, so the
  // projected gradient says nothing and the tiny base is used. Otherwise a maxProjGradient of 0.5
  // gives 0.0005, and from 1 upward the cap holds the result at 0.001.
  const double tau0 = activeSet.activeLinearCount == free_count ? kTinyMultiplierBase
                                                                : 0.001 * progress.maxProjGradient;
  return std::min(kMultiplierCap, std::max(0.1 * stopping.absGConv, tau0));
}

// Equalities come first within each kind. With 5 linear rows, 2 of them equalities, and 1
// nonlinear equality, the codes 0, 1 and 5 are equalities.
bool IsEqualityCode(const ProblemShape& shape, int code) {
  const int rows = shape.linearRowCount;
  return code < shape.linearEqualityRowCount || (code >= rows && code < rows + shape.nonlinearEqualityCount);
}

bool IsNonlinearCode(const ProblemShape& shape, int code) { return code >= shape.linearRowCount; }

void FetchConstraintRow(const RoutineSlots& slots, const ProblemShape& shape,
                        const ConstraintData& constraints, int code, std::span<double> out) {
  const std::size_t n = static_cast<std::size_t>(shape.paramCount);
  KESTREL_ASSERT(code >= 0 && code < shape.linearRowCount + shape.nonlinearCount && out.size() == n);
  if (code < shape.linearRowCount) {
    ReadLinearRow(slots, shape, constraints, code, out);
    return;
  }
  // The Jacobian is stored by rows of n entries: with n = 3 and 4 linear rows, code 6 is nonlinear
  // constraint 2 and starts at entry 6.
  std::ranges::copy(
      Block(constraints.nonlinearJacobian, static_cast<std::size_t>(code - shape.linearRowCount) * n, n),
      out.begin());
}

int FindInList(std::span<const std::int32_t> list, int from, int to, int value) {
  KESTREL_ASSERT(from >= 0 && SpanHolds(list, to));
  for (int k = from; k < to; ++k) {
    if (list[k] == value) return k;
  }
  return -1;
}

void ResetBasis(const ProblemShape& shape, const ActiveSetState& activeSet) {
  const int n = shape.paramCount;
  std::ranges::fill(Leading(activeSet.nullSpaceBasis, static_cast<std::size_t>(n) * n), 0.0);
  for (int i = 0; i < n; ++i) BasisAt(shape, activeSet, i, i) = 1.0;
  std::ranges::fill(Leading(activeSet.constraintFactor, PackedSize(n)), 0.0);
}

}  // namespace kestrel::optimizer
