#pragma once
// The representation every active-set routine shares, and the small rules
// they all apply.
//
// With n parameters, nb = activeBoundCount parameters held at bounds and
// F = n - nb free ones, freeIndexList lists the free parameters first
// (positions 0 .. F-1, the order of the rows of the basis and of every
// reduced vector) and the bound-held ones after (the most recently held at
// position F). activeConstraintList holds the na = activeLinearCount active
// general constraints, then the nd = dependentConstraintCount ones set aside
// as linearly dependent. A general constraint is named by its code: linear
// row r is r, nonlinear constraint j is linearRowCount + j.
//
// With linear or nonlinear constraints, nullSpaceBasis Q (n x n, row stride
// n) holds an orthogonal basis of the free space in its leading F x F block:
// row k belongs to the parameter at free position k; columns 0 .. nz-1
// (nz = F - na) span the null space of the active constraints, columns
// nz .. F-1 their range. constraintFactor T holds the active constraints in
// that basis, packed by rows: row k (k + 1 entries) is the k-th active
// constraint, entry j its component along column F-1-k+j; its components
// along the null space and the columns left of F-1-k are zero. The newest
// constraint owns the leftmost range column.
//
// The caller's reduced problem (ReducedProblem) is kept in step with every
// change of the basis: its reduced vector (one entry per basis column, or
// per free position), and its reduced Hessian (ReducedMatrix::kHessian) or the Cholesky
// factor L of it, L L' = Z'HZ (ReducedMatrix::kCholeskyFactor), both packed of order *order.
#include <cstddef>
#include <cstdint>
#include <span>

#include "module/machine_constants.h"
#include "optimizer/context/optimizer_context.h"
#include "optimizer/context/part_sets.h"
#include "optimizer/numerics/reduced_space.h"

namespace kestrel::optimizer {

// What the caller's reduced matrix holds.
enum class ReducedMatrix : std::int32_t {
  kHessian = 0,         // the packed reduced Hessian itself
  kCholeskyFactor = 1,  // its lower factor, rows in reduced order
  kPermutedFactor = 2,  // factor rows in freeOrder order (not kept by this active set)
};

// A bound is added or released with its bound state as kind; a general
// constraint with this kind and its code.
inline constexpr int kGeneralConstraint = 0;

// The parts an elementary change of the active set reads and writes: the
// sizes, the technique and its tolerances, the linear-row routine and the
// constraints (the row of a general constraint), the iterate (the gradient
// entry a released bound brings to the reduced vector), the work vectors
// and the active set itself; never the counters, the stopping rules, the
// progress measures or the tables. The context hands over its own parts by
// conversion, so a caller that holds it passes it as it stands.
class ActiveSetChangeParts {
 public:
  ActiveSetChangeParts(const ProblemShape& shape, const TechniqueSettings& settings,
                       const RoutineSlots& slots, const ConstraintData& constraints,
                       const IterateState& iterate, const WorkAreas& work, ActiveSetState& activeSet)
      : shape_(shape),
        settings_(settings),
        slots_(slots),
        constraints_(constraints),
        iterate_(iterate),
        work_(work),
        activeSet_(activeSet) {}
  // Implicit on purpose: the solver parts a slot routine receives hold
  // these parts.
  ActiveSetChangeParts(const SolverParts& run)  // NOLINT(google-explicit-constructor)
      : ActiveSetChangeParts(run.Shape(), run.Settings(), run.Slots(), run.Constraints(), run.Iterate(),
                             run.Work(), run.ActiveSet()) {}

  const ProblemShape& Shape() const { return shape_; }
  const TechniqueSettings& Settings() const { return settings_; }
  const RoutineSlots& Slots() const { return slots_; }
  const ConstraintData& Constraints() const { return constraints_; }
  const IterateState& Iterate() const { return iterate_; }
  const WorkAreas& Work() const { return work_; }
  ActiveSetState& ActiveSet() const { return activeSet_; }

 private:
  const ProblemShape& shape_;
  const TechniqueSettings& settings_;
  const RoutineSlots& slots_;
  const ConstraintData& constraints_;
  const IterateState& iterate_;
  const WorkAreas& work_;
  ActiveSetState& activeSet_;
};

struct ReducedProblem {
  ReducedMatrix matrixMode = ReducedMatrix::kHessian;
  int* order = nullptr;      // order of `matrix`; null: no matrix work
  std::span<double> vector;  // reduced vector rotated with the basis; may be empty
  std::span<double> matrix;  // packed reduced Hessian or its factor; may be empty

  bool HasMatrix() const { return order != nullptr && !matrix.empty(); }
};

// What making a constraint active did.
enum class [[nodiscard]] AddResult : std::int32_t{
    kAdded = 0,
    kDependent = 1,  // linearly dependent, recorded aside
    kInconsistent = optimizer::kInconsistent,
};

// What making a constraint inactive did.
enum class [[nodiscard]] ReleaseResult : std::int32_t{
    kReleased = 0,
    kFactorWithoutCurvature = 1,  // unit row, no Hessian given
    kFactorNotPositive = 2,       // unit row, no positive curvature
    kNotActive = 3,               // the constraint was not active; nothing changed
    kInconsistent = optimizer::kInconsistent,
};

constexpr std::int32_t Code(AddResult result) { return static_cast<std::int32_t>(result); }

// "Zero" below which a curvature or pivot does not count.
inline constexpr double kCurvatureFloor = machine::kSmallestNormal;

// Feasibility tolerance feasibilityTol x 10^k, the power applied as k
// successive multiplications (k <= 0 leaves the tolerance as it is).
double FeasibilityTolerance(const TechniqueSettings& settings, int k);
// Within-tolerance distance of a bound value v.
inline double BoundTolerance(double tol, double v) { return tol * ((v < 0 ? -v : v) + 1.0); }
// Within-tolerance residual of a linear row with right-hand side b.
double RowTolerance(double tol, double b);

// Tolerance below which a multiplier counts as negative: multiplierTol when
// it is a positive number, else min(0.001, max(0.1 absGConv, tau0)) with
// tau0 = 1.11e-16 when no null-space direction is left and 0.001 x
// maxProjGradient otherwise.
double MultiplierTolerance(const ProblemShape& shape, const TechniqueSettings& settings,
                           const StoppingRules& stopping, const ActiveSetState& activeSet,
                           const ProgressMeasures& progress);

inline bool HasGeneralConstraints(const ProblemShape& shape) {
  return shape.hasLinear != 0 || shape.hasNonlinear != 0;
}
inline bool HasLowerBound(double l) { return l > -DBL_MAX; }
inline bool HasUpperBound(double u) { return u < DBL_MAX; }

bool IsEqualityCode(const ProblemShape& shape, int code);
bool IsNonlinearCode(const ProblemShape& shape, int code);

// The n coefficients of general constraint `code` (a linear row through the
// row routine, a nonlinear constraint's Jacobian row) into out.
void FetchConstraintRow(const RoutineSlots& slots, const ProblemShape& shape,
                        const ConstraintData& constraints, int code, std::span<double> out);

// Position of value among list[from .. to-1], or -1 (list holds at least
// `to` entries).
int FindInList(std::span<const std::int32_t> list, int from, int to, int value);

// Element (row k, column c) of the basis.
inline double& BasisAt(const ProblemShape& shape, const ActiveSetState& activeSet, int k, int c) {
  return activeSet.nullSpaceBasis[static_cast<std::size_t>(k) * shape.paramCount + c];
}

// Resets Q to the identity and T to zeros.
void ResetBasis(const ProblemShape& shape, const ActiveSetState& activeSet);

}  // namespace kestrel::optimizer
