#pragma once
// The elementary changes of the active set: make one bound or general
// constraint active, make one inactive, retry those set aside as linearly
// dependent, and list the active inequalities whose multipliers have the
// wrong sign. Each change keeps freeIndexList, the basis Q, the constraint
// factor T, the counters and the caller's reduced problem consistent (see
// active_set.h). Plane rotations do every change of basis, so Q stays
// orthogonal and Z'a = 0 for every active constraint a up to rounding.
//
// Results: AddResult and ReleaseResult as listed per routine; kInconsistent
// for an index the lists rule out, constraintMode 2, or matrix mode kPermutedFactor.
//
// Work: rowWork, diffVector, rotationWork (the cosines of the last add's
// rotations in 0 .. n-1, the sines in n .. 2n-1).
#include <cstdint>
#include <span>

#include "optimizer/constraints/active_set.h"

namespace kestrel::optimizer {

// Makes bound `kind` (2 fixed, 1 lower, -1 upper) of parameter `index`, or
// general constraint `index` (kind kGeneralConstraint), active. Returns
// kAdded, or kDependent when it is linearly dependent on the active set
// (then recorded aside: a general constraint in the dependent section of the
// list, a bound in its state and dependentBoundCount, the parameter staying
// free). With `testOnly` nothing changes and the result says what would
// happen. `skipDependenceTest` adds whenever a null-space direction is left.
AddResult AddActiveConstraint(const ActiveSetChangeParts& run, bool testOnly, bool skipDependenceTest,
                              int kind, int index, const ReducedProblem& reduced);

// Makes bound `kind` of parameter `index` or general constraint `index`
// inactive and extends the caller's factor by the new free direction z:
// the row (t, sqrt(z'Hz - t't)) with L t = (Z'Hz) when `hessian` (packed
// n(n+1)/2, or its diagonal with hessianStorage 2) is given. Returns
// kReleased; kNotActive for a general constraint that is not active (nothing
// changes); kFactorWithoutCurvature when a unit row was appended for want
// of a Hessian (or in matrix mode kHessian); kFactorNotPositive when z'Hz
// left no positive pivot (unit row).
ReleaseResult ReleaseActiveConstraint(const ActiveSetChangeParts& run, int kind, int index,
                                      const ReducedProblem& reduced, std::span<const double> hessian);

// Offers every dependent bound and general constraint again; those still
// dependent stay recorded aside (in their original order). Returns 1 when
// at least one became active, else 0.
[[nodiscard]] int ReaddActiveConstraints(const ActiveSetChangeParts& run, ReducedMatrix matrixMode);

// Reorders the packed lower factor L of order r so that variable k comes
// last: the leading r-1 rows become the factor of the matrix without that
// variable (the last row is left undefined). factor: at least r(r+1)/2
// doubles; work: at least r doubles.
void MoveVariableToFactorEnd(int k, int r, std::span<double> factor, std::span<double> work);

// Active inequalities (fixed parameters and equalities left out) whose
// multiplier (newtonMultipliers with `useNewton`, else multipliers) is below
// -tolerance, most negative first (a Shell sort with halving gaps): their codes in
// constraintWorkList (a parameter p as p, a general constraint c as n + c),
// their multipliers at the same positions of diffVector. The multiplier
// arrays keep their layout. Returns the number of candidates.
int CollectNegativeMultipliers(const ProblemShape& shape, const WorkAreas& work,
                               const ActiveSetState& activeSet, bool useNewton, double tolerance);

}  // namespace kestrel::optimizer
