/*
 * Picks the active constraint with the most negative multiplier and takes it out of the active
 * set. The multipliers are computed first, those of the held bounds ahead of those of the general
 * constraints, and one scan then skips fixed bounds and equalities and keeps the smallest value.
 * The chosen entry is released with the caller's reduced vector carried along, after which
 * dependent constraints are offered again. An inconsistency in the multipliers, the release or the
 * retry ends the call with kInconsistent.
 */
#include "optimizer/constraints/release_choice.h"

#include <algorithm>
#include <cmath>

#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "optimizer/constraints/constraint_updates.h"
#include "optimizer/context/array_views.h"
#include "optimizer/numerics/multipliers.h"

namespace kestrel::optimizer {

namespace {
constexpr double kRelativeNegative = machine::kUnitRoundoffTimes1e3Decimal;
}  // namespace

ReleaseChoice SelectConstraintToRelease(const ActiveSetChangeParts& run, std::span<double> reduced) {
  const int n = run.Shape().paramCount;
  const int nb = run.ActiveSet().activeBoundCount;
  const int na = run.ActiveSet().activeLinearCount;
  if (nb + na == 0) return ReleaseChoice::kNothingToRelease;
  KESTREL_ASSERT(reduced.empty() || SpanHolds(reduced, n));
  const int computed = !reduced.empty()
                           ? ComputeLagrangeMultipliers(run.Shape(), run.Work(), run.Slots(),
                                                        run.Constraints(), run.ActiveSet(), true,
                                                        reduced.first(static_cast<std::size_t>(n)),
                                                        Leading(run.ActiveSet().multipliers, n))
                           : ComputeLagrangeMultipliers(run.Shape(), run.Work(), run.Slots(),
                                                        run.Constraints(), run.ActiveSet(), false,
                                                        Leading(run.Iterate().gradient, n),
                                                        Leading(run.ActiveSet().multipliers, n));
  if (computed == kInconsistent) return ReleaseChoice::kInconsistent;
  const int F = n - nb;
  int chosen = -1;
  double smallest = 0.0;
  double largest = 0.0;
  for (int e = 0; e < nb + na; ++e) {
    // Multiplier e below nb belongs to free-list position F + e, because the held parameters
    // follow the F free ones: with n = 5 and nb = 2, e = 1 reads position 4.
    if (e < nb && run.ActiveSet().boundState[run.ActiveSet().freeIndexList[F + e]] == bound_state::kFixed)
      continue;
    if (e >= nb && IsEqualityCode(run.Shape(), run.ActiveSet().activeConstraintList[e - nb])) continue;
    const double m = run.ActiveSet().multipliers[e];
    largest = std::max(largest, std::fabs(m));
    if (chosen < 0 || m < smallest) {
      smallest = m;
      chosen = e;
    }
  }
  // The negated comparison also turns away a smallest value that is NaN. With a largest magnitude
  // of 50, the multiplier has to lie below about -5.55e-12 to be released.
  if (chosen < 0 || !(smallest < -std::max(1.0, largest) * kRelativeNegative))
    return ReleaseChoice::kNothingToRelease;
  ReducedProblem carried;
  carried.vector = reduced;
  ReleaseResult released = ReleaseResult::kReleased;
  if (chosen < nb) {
    const int p = run.ActiveSet().freeIndexList[F + chosen];
    released = ReleaseActiveConstraint(run, run.ActiveSet().boundState[p], p, carried, {});
  } else {
    released = ReleaseActiveConstraint(run, kGeneralConstraint,
                                       run.ActiveSet().activeConstraintList[chosen - nb], carried, {});
  }
  if (released == ReleaseResult::kInconsistent) return ReleaseChoice::kInconsistent;
  // With one constraint gone, a dependent one may have become independent, so the retry has to
  // follow the release.
  if (run.ActiveSet().dependentConstraintCount + run.ActiveSet().dependentBoundCount != 0 &&
      ReaddActiveConstraints(run, ReducedMatrix::kHessian) == kInconsistent)
    return ReleaseChoice::kInconsistent;
  return ReleaseChoice::kReleased;
}

}  // namespace kestrel::optimizer
