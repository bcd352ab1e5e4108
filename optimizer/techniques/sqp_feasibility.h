#pragma once
// The feasibility subproblem of the SQP technique: moves the current point
// towards feasibility by minimising phi = |v|^2 / 2, v the violations of
// the constraint rows (c for an equality, min(c, 0) for an inequality) and
// of the bounds (min(x - l, 0), min(u - x, 0)), without constraints, with
// the quasi-Newton technique (BFGS, technique code 10) in the workspace's
// feasibility context. Its iteration limit is stopping.feasibilityMaxIter (the
// run is not asked for when that is 0 or less), its call limit ten times
// that; it stops when the largest gradient component of phi is at most
// 0.001. The problem's objective is evaluated at every point as well: a
// point where it fails counts as a failed evaluation.
//
// Returns 1 when phi ended below 0.8 times its start value (x then holds
// the point reached), -1 when it did not (x keeps the point reached when
// phi went down at all, else the start), 0 when phi at the start is already
// at most 0.001 (nothing runs). The problem's call counts include the run's
// evaluations; iterate.f and ws.values are those of the last evaluation.
#include "optimizer/context/optimizer_context.h"
#include "optimizer/techniques/sqp_workspace.h"

namespace kestrel::optimizer {

namespace sqp_feasibility {
inline constexpr int kImproved = 1;
inline constexpr int kNotImproved = -1;
inline constexpr int kAlreadyFeasible = 0;
inline constexpr double kNothingToDo = 0.001;     // phi at or below: no run
inline constexpr double kRequiredDecrease = 0.8;  // phi must fall below this share
inline constexpr double kGradientTolerance = 0.001;
}  // namespace sqp_feasibility

int SolveFeasibilitySubproblem(const SearchParts& run, SqpWorkspace& ws);

// phi at x from the row values in ws.values (the objective and the
// constraints evaluated before); DBL_MAX when |v| overflows.
double ViolationObjective(const ProblemShape& shape, const IterateState& iterate,
                          const ConstraintData& constraintData, const SqpWorkspace& ws);

}  // namespace kestrel::optimizer
