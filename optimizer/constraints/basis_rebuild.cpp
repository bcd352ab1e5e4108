/*
 * Moves x onto a given working set, and tests or repairs the result. BuildNullSpaceBasis orders
 * the free list, resets the basis, adds the listed rows again through AddActiveConstraint, solves
 * for the free values and writes x. WorkingSetViolated compares x with the bounds and equality
 * rows, using rowWork as scratch. CorrectWorkingSet runs that test first and, on a violation,
 * rebuilds the set through SetupActiveSet, takes a null-space Newton step on the squared distance
 * to the old x, and lets the same test decide its result.
 */
#include "optimizer/constraints/basis_rebuild.h"

#include <algorithm>
#include <cmath>

#include "optimizer/constraints/active_set_setup.h"
#include "optimizer/constraints/constraint_updates.h"
#include "optimizer/constraints/violation_count.h"
#include "optimizer/context/array_views.h"
#include "optimizer/context/slot_calls.h"
#include "optimizer/numerics/null_space_step.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/reverse_triangular.h"

namespace kestrel::optimizer {

namespace {

constexpr double kCheckCap = 0.001;
// The squared distance to a point has second derivative 2 in each coordinate, which goes with the
// factor -2 that CorrectWorkingSet puts in the gradient.
constexpr double kNearestPointCurvature = 2.0;

// States other than kAtUpper take the lower bound, so a fixed parameter is placed there as well.
double HeldValue(const ConstraintData& constraintData, const ActiveSetState& activeSet, int q) {
  return activeSet.boundState[q] == bound_state::kAtUpper ? constraintData.upperBounds[q]
                                                          : constraintData.lowerBounds[q];
}

}  // namespace

// Take two free parameters and the row x0 + x1 = 2. The range part gives the particular point (1,
// 1). From x = (3, 0) with keepPoint, the null-space direction (1, -1) adds (1.5, -1.5), and x
// becomes (2.5, -0.5), the nearest point on the line.
int BuildNullSpaceBasis(const ActiveSetChangeParts& run, bool keepPoint) {
  const int n = run.Shape().paramCount;
  const int nb = run.ActiveSet().activeBoundCount;
  const int F = n - nb;
  const std::span<std::int32_t> free = run.ActiveSet().freeIndexList;
  int position = 0;
  for (int i = 0; i < n; ++i) {
    if (nb == 0 || run.ActiveSet().boundState[i] == bound_state::kFree) free[position++] = i;
  }
  for (int i = 0; i < n && nb > 0; ++i) {
    if (run.ActiveSet().boundState[i] != bound_state::kFree) free[position++] = i;
  }
  const std::span<double> p = run.Iterate().direction;
  // With all parameters held, no free direction remains for a row to restrict, so the rows leave
  // the active count and x is set from the bounds alone.
  if (F == 0) {
    run.ActiveSet().activeLinearCount = 0;
  } else {
    ResetBasis(run.Shape(), run.ActiveSet());
    const int rows_in = run.ActiveSet().activeLinearCount;
    // The old free values are kept in direction because the adds below overwrite diffVector and
    // rotationWork. Without rows these values go straight back to x, as zeros when keepPoint is
    // false.
    for (int j = 0; j < F; ++j) p[j] = keepPoint ? run.Iterate().x[free[j]] : 0.0;
    if (rows_in > 0) {
      run.ActiveSet().dependentConstraintCount = 0;
      run.ActiveSet().activeLinearCount = 0;
      for (int i = 0; i < rows_in; ++i) {
        if (AddActiveConstraint(run, false, false, kGeneralConstraint, run.ActiveSet().constraintWorkList[i],
                                ReducedProblem{}) == AddResult::kInconsistent)
          return kInconsistent;
      }
      const int na = run.ActiveSet().activeLinearCount;
      const int nz = F - na;
      const std::span<double> y = run.Work().diffVector;
      const std::span<double> r = run.ActiveSet().rotationWork;
      for (int i = 0; i < na; ++i) {
        FetchConstraintRow(run.Slots(), run.Shape(), run.Constraints(),
                           run.ActiveSet().activeConstraintList[i],
                           Leading(run.ActiveSet().rowWork, run.Shape().paramCount));
        // The code indexes linearRhs directly, so the rows handed in must be linear ones.
        double rhs = run.Constraints().linearRhs[run.ActiveSet().activeConstraintList[i]];
        // The held parameters are about to sit on their bounds: the free
        // part must make up the rest of each row.
        for (int k = F; k < n; ++k)
          rhs -= run.ActiveSet().rowWork[free[k]] * HeldValue(run.Constraints(), run.ActiveSet(), free[k]);
        r[i] = rhs;
      }
      // Row 0 of T reaches only the last range column and so fixes y[na-1] by itself, row 1 then
      // gives y[na-2], and so on. y[k] is therefore the coordinate along basis column F - na + k.
      if (na > 0 &&
          SolvePackedTriangular(1, na, DBL_MIN, Leading(run.ActiveSet().constraintFactor, PackedSize(n)),
                                Leading(r, na), Leading(y, na)) != 0)
        return kInconsistent;
      // Placed n entries into rotationWork, clear of the right-hand sides at its start.
      const std::span<double> particular = From(run.ActiveSet().rotationWork, n);
      for (int j = 0; j < F; ++j) {
        double s = 0.0;
        for (int k = 0; k < na; ++k) s += y[k] * BasisAt(run.Shape(), run.ActiveSet(), j, F - na + k);
        particular[j] = s;
      }
      if (keepPoint && nz > 0) {
        // Add the null-space part of the current free values: the nearest
        // point of the affine set.
        for (int m = 0; m < nz; ++m) {
          // The range coordinates in y are no longer needed once the particular point is formed,
          // so y now takes the null-space coordinates.
          double z = 0.0;
          for (int j = 0; j < F; ++j)
            z += BasisAt(run.Shape(), run.ActiveSet(), j, m) * (p[j] - particular[j]);
          y[m] = z;
        }
        for (int j = 0; j < F; ++j) {
          double s = particular[j];
          for (int m = 0; m < nz; ++m) s += BasisAt(run.Shape(), run.ActiveSet(), j, m) * y[m];
          p[j] = s;
        }
      } else {
        for (int j = 0; j < F; ++j) p[j] = particular[j];
      }
    }
  }
  for (int j = 0; j < F; ++j) run.Iterate().x[free[j]] = p[j];
  for (int k = F; k < n; ++k)
    run.Iterate().x[free[k]] = HeldValue(run.Constraints(), run.ActiveSet(), free[k]);
  return 0;
}

// Held bounds are tested on the outer side only: with d = 0.001 and a lower bound of 9, x may lie
// up to 0.01 below it, and a value above it passes.
bool WorkingSetViolated(const ActiveSetChangeParts& run) {
  const double d = std::min(kCheckCap, run.Settings().feasibilityTol);
  if (run.Shape().hasBounds != 0) {
    for (int i = 0; i < run.Shape().paramCount; ++i) {
      const double x = run.Iterate().x[i];
      const double l = run.Constraints().lowerBounds[i];
      const double u = run.Constraints().upperBounds[i];
      switch (run.ActiveSet().boundState[i]) {
        case bound_state::kAtLower:
          if (x - l < -BoundTolerance(d, l)) return true;
          break;
        case bound_state::kFixed:
          // The margin scales with the bound itself, so a parameter fixed at zero must be exactly
          // zero.
          if (std::fabs(x - l) > d * std::fabs(l)) return true;
          break;
        case bound_state::kAtUpper:
          if (u - x < -BoundTolerance(d, u)) return true;
          break;
        default:
          break;
      }
    }
  }
  for (int r = 0; r < run.Shape().linearEqualityRowCount && run.Shape().hasLinear != 0; ++r) {
    ReadLinearRow(run.Slots(), run.Shape(), run.Constraints(), r, RowWork(run.Shape(), run.ActiveSet()));
    double ax = 0.0;
    for (int i = 0; i < run.Shape().paramCount; ++i) ax += run.ActiveSet().rowWork[i] * run.Iterate().x[i];
    if (std::fabs(ax - run.Constraints().linearRhs[r]) > RowTolerance(d, run.Constraints().linearRhs[r]))
      return true;
  }
  return false;
}

bool CorrectWorkingSet(const SolverParts& run) {
  if (!WorkingSetViolated(run)) return true;
  // This is the linear term of the squared distance y'y - 2 x'y, so it must be formed before x
  // moves. It replaces the gradient held until now.
  for (int i = 0; i < run.Shape().paramCount; ++i) run.Iterate().gradient[i] = -2.0 * run.Iterate().x[i];
  // The classification afresh is wanted, not whether anything is violated.
  static_cast<void>(CountViolations(run, run.Progress(), true, false, 0));
  if (SetupActiveSet(run, false, MultiplierMode::kNone, ReducedProblem{}, {}) == kInconsistent) return false;
  if (ComputeNullSpaceNewtonStep(run, 1, 1, kNearestPointCurvature,
                                 Leading(run.Iterate().gradient, run.Shape().paramCount), {}, {}) != 0)
    return false;
  return !WorkingSetViolated(run);
}

}  // namespace kestrel::optimizer
