/*
 * Moves vectors and Hessians between the full parameter space and the space left free by the
 * active constraints. Three layouts recur: coordinates in an explicit null-space basis, a gather
 * through freeIndexList, or all n parameters unchanged; BasisIsExplicit and GathersFreeComponents
 * choose between them. Gradients and Hessians are reduced for the direction, steps are expanded
 * back, and reducedGradient, once filled by NormProjectedGradient, is reused by later calls. It
 * must therefore be refreshed whenever the gradient or the active set changes.
 */
#include "optimizer/numerics/reduced_space.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "optimizer/context/array_views.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/ratio_test.h"
#include "optimizer/numerics/reduced_products.h"

namespace kestrel::optimizer {

// For these techniques the basis is used even while no linear row is active; for the others at
// least one active row is needed.
bool KeepsBasisExplicit(int technique) {
  return technique == 9 || technique == 10 || technique == 11 || technique == 12 || technique == 16;
}

bool BasisIsExplicit(const ProblemShape& shape, const TechniqueSettings& settings,
                     const ActiveSetState& activeSet) {
  return (shape.hasLinear != 0 || shape.hasNonlinear != 0) && !activeSet.nullSpaceBasis.empty() &&
         (activeSet.activeLinearCount > 0 || KeepsBasisExplicit(settings.technique));
}

// Each active bound and each active row takes away one dimension: 6 parameters with 2 bounds and 1
// row leave 3.
int FreeSpaceDimension(const ProblemShape& shape, const ActiveSetState& activeSet) {
  return shape.paramCount - activeSet.activeBoundCount - activeSet.activeLinearCount;
}

bool UsesNullSpaceBasis(const ProblemShape& shape, const TechniqueSettings& settings,
                        const ActiveSetState& activeSet) {
  return BasisIsExplicit(shape, settings, activeSet);
}

namespace {

// Without an index list or constraints, free positions and parameter numbers are the same and no
// gathering is needed.
bool GathersFreeComponents(const ProblemShape& shape, const ActiveSetState& activeSet) {
  return !activeSet.freeIndexList.empty() &&
         (shape.hasBounds != 0 || shape.hasLinear != 0 || shape.hasNonlinear != 0);
}

// Row k belongs to the k-th free parameter, not to parameter k. The stride stays paramCount
// however many parameters are free.
double Basis(const ProblemShape& shape, const ActiveSetState& activeSet, int k, int c) {
  return activeSet.nullSpaceBasis[static_cast<std::size_t>(k) * shape.paramCount + c];
}

// Entries of a free-space vector: the null-space coordinates with an explicit
// basis, the free parameters with an implicit one, else all n.
int FreeSpaceEntries(const ProblemShape& shape, const TechniqueSettings& settings,
                     const ActiveSetState& activeSet) {
  if (BasisIsExplicit(shape, settings, activeSet)) return FreeSpaceDimension(shape, activeSet);
  if (GathersFreeComponents(shape, activeSet)) return shape.paramCount - activeSet.activeBoundCount;
  return shape.paramCount;
}

// Coordinate c of Q'v over the free rows.
double BasisCoordinate(const ProblemShape& shape, const ActiveSetState& activeSet, std::span<const double> v,
                       int c) {
  // The sum runs over the free rows alone, so parameters held at a bound contribute nothing.
  const int free_count = shape.paramCount - activeSet.activeBoundCount;
  double s = 0.0;
  for (int k = 0; k < free_count; ++k) s += Basis(shape, activeSet, k, c) * v[activeSet.freeIndexList[k]];
  return s;
}

}  // namespace

// With an explicit basis all free_count coordinates are written, not just the null-space ones: the
// first nz agree with GatherReduced, the rest belong to the remaining columns. The output must
// therefore have room for free_count entries.
void ReduceGradient(const ProblemShape& shape, const TechniqueSettings& settings, const IterateState& iterate,
                    const ActiveSetState& activeSet, std::span<double> out) {
  const int n = shape.paramCount;
  const int free_count = n - activeSet.activeBoundCount;
  KESTREL_ASSERT(SpanHolds(
      out, BasisIsExplicit(shape, settings, activeSet) || GathersFreeComponents(shape, activeSet) ? free_count
                                                                                                  : n));
  const std::span<const double> gradient = Leading(iterate.gradient, n);
  if (BasisIsExplicit(shape, settings, activeSet)) {
    for (int c = 0; c < free_count; ++c) out[c] = BasisCoordinate(shape, activeSet, gradient, c);
  } else if (GathersFreeComponents(shape, activeSet)) {
    for (int k = 0; k < free_count; ++k) out[k] = iterate.gradient[activeSet.freeIndexList[k]];
  } else {
    for (int i = 0; i < n; ++i) out[i] = iterate.gradient[i];
  }
}

// Applies Z' to v, stopping at the nz null-space coordinates when the basis is explicit. With no
// free dimension r is left as it was.
void GatherReduced(const ProblemShape& shape, const TechniqueSettings& settings,
                   const ActiveSetState& activeSet, std::span<const double> v, std::span<double> r) {
  const int n = shape.paramCount;
  const int nz = FreeSpaceDimension(shape, activeSet);
  if (nz <= 0) return;
  KESTREL_ASSERT(SpanHolds(v, n) && SpanHolds(r, FreeSpaceEntries(shape, settings, activeSet)));
  if (BasisIsExplicit(shape, settings, activeSet)) {
    for (int c = 0; c < nz; ++c) r[c] = BasisCoordinate(shape, activeSet, v, c);
  } else if (GathersFreeComponents(shape, activeSet)) {
    for (int k = 0; k < n - activeSet.activeBoundCount; ++k) r[k] = v[activeSet.freeIndexList[k]];
  } else {
    for (int i = 0; i < n; ++i) r[i] = v[i];
  }
}

// Reverses the gather: w becomes Z v, or v placed at the free positions, with 0 for parameters
// held at a bound. For n = 4 and free parameters 1 and 3, v = (5, 7) gives w = (0, 5, 0, 7).
void ScatterReduced(const ProblemShape& shape, const TechniqueSettings& settings,
                    const ActiveSetState& activeSet, std::span<const double> v, std::span<double> w) {
  const int n = shape.paramCount;
  const int nz = FreeSpaceDimension(shape, activeSet);
  // Returns without clearing w, so a caller must not count on zeros when nothing is free.
  if (nz <= 0) return;
  const int free_count = n - activeSet.activeBoundCount;
  KESTREL_ASSERT(SpanHolds(w, n) && SpanHolds(v, FreeSpaceEntries(shape, settings, activeSet)));
  if (BasisIsExplicit(shape, settings, activeSet)) {
    for (int i = 0; i < n; ++i) w[i] = 0.0;
    for (int k = 0; k < free_count; ++k) {
      double s = 0.0;
      for (int c = 0; c < nz; ++c) s += Basis(shape, activeSet, k, c) * v[c];
      w[activeSet.freeIndexList[k]] = s;
    }
    return;
  }
  if (GathersFreeComponents(shape, activeSet)) {
    // If all parameters are free, the loop below writes every entry and clearing first would be
    // wasted.
    if (free_count < n) {
      for (int i = 0; i < n; ++i) w[i] = 0.0;
    }
    for (int k = 0; k < free_count; ++k) w[activeSet.freeIndexList[k]] = v[k];
    return;
  }
  for (int i = 0; i < n; ++i) w[i] = v[i];
}

// Returns the number of entries written, which depends on the layout. With an explicit basis it
// negates the stored reducedGradient instead of projecting again, so that vector must already
// match the current gradient.
int NegativeFreeGradient(const ProblemShape& shape, const TechniqueSettings& settings,
                         const IterateState& iterate, const ActiveSetState& activeSet, std::span<double> v) {
  const int n = shape.paramCount;
  KESTREL_ASSERT(SpanHolds(v, FreeSpaceEntries(shape, settings, activeSet)));
  if (BasisIsExplicit(shape, settings, activeSet)) {
    const int m = FreeSpaceDimension(shape, activeSet);
    for (int i = 0; i < m; ++i) v[i] = -activeSet.reducedGradient[i];
    return m;
  }
  if (GathersFreeComponents(shape, activeSet)) {
    const int m = n - activeSet.activeBoundCount;
    for (int i = 0; i < m; ++i) v[i] = -iterate.gradient[activeSet.freeIndexList[i]];
    return m;
  }
  for (int i = 0; i < n; ++i) v[i] = -iterate.gradient[i];
  return n;
}

}  // namespace kestrel::optimizer

namespace kestrel::optimizer {

namespace {
constexpr double kReducedNegligibleFactor = machine::kRootSmallestNormalTimes10TenDigits;

// Multiplies two terms but returns 0 where the product would be negligibly small, which keeps sums
// free of underflow. Were the threshold 1e-5, a = 1e-4 and b = 1e-7 would give 1e-7 / 1e-5 * 1e-4
// = 1e-6, below the threshold, hence 0.
double SafeTerm(double a, double b) {
  const double larger = std::max(std::fabs(a), std::fabs(b));
  if (larger < kReducedNegligibleFactor) return 0.0;
  if (larger <= 1.0) {
    const double smaller = std::min(std::fabs(a), std::fabs(b));
    // Dividing before multiplying compares the product with the square of the threshold without
    // forming either tiny number.
    if (smaller / kReducedNegligibleFactor * larger < kReducedNegligibleFactor) return 0.0;
  }
  return a * b;
}
}  // namespace

// With linear or nonlinear constraints the product is taken of the reduced vectors u and w,
// otherwise of d and g over the free parameters. Callers pass both pairs and the unused one is not
// read. An empty free space gives 0.
double DotFreeComponents(const ProblemShape& shape, const ActiveSetState& activeSet,
                         std::span<const double> u, std::span<const double> w, std::span<const double> d,
                         std::span<const double> g) {
  const int n = shape.paramCount;
  const int nz = FreeSpaceDimension(shape, activeSet);
  if (nz <= 0) return 0.0;
  double sum = 0.0;
  if (shape.hasLinear != 0 || shape.hasNonlinear != 0) {
    KESTREL_ASSERT(SpanHolds(u, nz) && SpanHolds(w, nz));
    for (int i = 0; i < nz; ++i) sum += SafeTerm(u[i], w[i]);
  } else if (GathersFreeComponents(shape, activeSet)) {
    KESTREL_ASSERT(SpanHolds(d, n) && SpanHolds(g, n));
    for (int k = 0; k < n - activeSet.activeBoundCount; ++k) {
      const int i = activeSet.freeIndexList[k];
      sum += d[i] * g[i];
    }
  } else {
    KESTREL_ASSERT(SpanHolds(d, n) && SpanHolds(g, n));
    for (int i = 0; i < n; ++i) sum += SafeTerm(d[i], g[i]);
  }
  return sum;
}

// Returns the largest absolute component of the reduced gradient and stores it as maxProjGradient,
// the value the stopping test uses.
double NormProjectedGradient(const ProblemShape& shape, const TechniqueSettings& settings,
                             const IterateState& iterate, const ActiveSetState& activeSet,
                             ProgressMeasures& progress, std::span<double> out) {
  const int n = shape.paramCount;
  const int free_count = n - activeSet.activeBoundCount;
  const bool general = shape.hasLinear != 0 || shape.hasNonlinear != 0;
  KESTREL_ASSERT(out.empty() || SpanHolds(out, FreeSpaceEntries(shape, settings, activeSet)));
  // With general constraints and no output given, the components go to reducedGradient, a side
  // effect that slope and direction code depends on. With bounds alone and no output, just the
  // norm is kept.
  const std::span<double> target = !out.empty() ? out
                                                : (general ? Leading(activeSet.reducedGradient, n)
                                                           : std::span<double>());
  const bool written = !target.empty();
  const std::span<const double> gradient = Leading(iterate.gradient, n);
  double largest = 0.0;
  // With all parameters held at bounds the norm is 0 and the target is not written, so its old
  // contents remain.
  if (free_count <= 0) {
    progress.maxProjGradient = 0.0;
    return 0.0;
  }
  if (BasisIsExplicit(shape, settings, activeSet)) {
    const int nz = FreeSpaceDimension(shape, activeSet);
    for (int c = 0; c < nz; ++c) {
      const double s = BasisCoordinate(shape, activeSet, gradient, c);
      if (written) target[c] = s;
      largest = std::max(largest, std::fabs(s));
    }
  } else if (GathersFreeComponents(shape, activeSet)) {
    for (int k = 0; k < free_count; ++k) {
      const double s = iterate.gradient[activeSet.freeIndexList[k]];
      if (written) target[k] = s;
      largest = std::max(largest, std::fabs(s));
    }
  } else {
    for (int i = 0; i < n; ++i) {
      if (written) target[i] = iterate.gradient[i];
      largest = std::max(largest, std::fabs(iterate.gradient[i]));
    }
  }
  progress.maxProjGradient = largest;
  return largest;
}

// Turns a reduced step p into the full step d = -Z p, limits its length and runs the ratio test
// from x. The direction stays in diffVector and the permitted step in maxFeasibleStep.
int ExpandReducedStep(const SolverParts& run, std::span<const double> p, int& blocking,
                      std::span<std::int32_t> list) {
  const ProblemShape& shape = run.Shape();
  TechniqueSettings& settings = run.Settings();
  ActiveSetState& activeSet = run.ActiveSet();
  KESTREL_ASSERT(list.empty() || SpanHolds(list, NearActiveListSize(shape)));
  constexpr double kLongestKept = 10.0;
  const int n = shape.paramCount;
  const int free_count = n - activeSet.activeBoundCount;
  KESTREL_ASSERT(SpanHolds(p, free_count));
  const std::span<double> d = run.Work().diffVector;
  // Parameters at a bound are not visited below and must not move, so they need their zeros from
  // here.
  for (int i = 0; i < n; ++i) d[i] = 0.0;
  if (BasisIsExplicit(shape, settings, activeSet)) {
    const int nz = FreeSpaceDimension(shape, activeSet);
    for (int k = 0; k < free_count; ++k) {
      double s = 0.0;
      for (int c = 0; c < nz; ++c) s += Basis(shape, activeSet, k, c) * p[c];
      d[activeSet.freeIndexList[k]] = -s;
    }
  } else {
    for (int k = 0; k < free_count; ++k) d[activeSet.freeIndexList[k]] = -p[k];
  }
  // Dividing by the largest entry keeps the squares from overflowing: for (3e200, 4e200) the sum
  // is 0.5625 + 1, its root 1.25 and the length 5e200.
  double scale = 0.0;
  for (int i = 0; i < n; ++i) scale = std::max(scale, std::fabs(d[i]));
  double length = 0.0;
  if (scale > 0.0) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += (d[i] / scale) * (d[i] / scale);
    length = scale * std::sqrt(sum);
  }
  // A step longer than 10 is brought to length 1, not to 10: (9, 12) has length 15 and becomes
  // (0.6, 0.8). Shorter steps keep their length.
  if (length > kLongestKept) {
    for (int i = 0; i < n; ++i) d[i] /= length;
  }
  blocking = -1;
  // Mode 1 asks for the full ratio, so the permitted step may exceed 1.
  const int blocked = FindBlockingConstraint(
      shape, settings, run.Slots(), run.Constraints(), activeSet, run.Progress(), 1, 0, 0,
      Leading(run.Iterate().x, shape.paramCount), Leading(d, shape.paramCount), blocking, list);
  // Violations, a vanishing step and an overflowing list all give 1; the caller cannot tell them
  // apart here.
  return blocked != 0 ? 1 : 0;
}

// The length follows the storage: for n = 4 a diagonal Hessian has 4 entries, a packed one 10.
std::span<const double> HessianView(const ProblemShape& shape, const TechniqueSettings& settings,
                                    const IterateState& iterate) {
  const int n = shape.paramCount;
  return Leading(std::span<const double>(iterate.packedHessian),
                 settings.hessianStorage == storage::kDiagonal ? sizes::Count(n) : PackedSize(n));
}

// Writes a packed matrix in all cases, even for a diagonal H. The order is nz with a basis and the
// number of free parameters otherwise, though out must have room for the latter in both cases.
// Only the basis branch uses work.
void FormReducedHessian(const ProblemShape& shape, const TechniqueSettings& settings,
                        const ActiveSetState& activeSet, std::span<const double> H, std::span<double> out,
                        std::span<double> work) {
  const int n = shape.paramCount;
  const bool diagonal = settings.hessianStorage == storage::kDiagonal;
  const int nf = !activeSet.freeIndexList.empty() ? n - activeSet.activeBoundCount : n;
  KESTREL_ASSERT(diagonal ? SpanHolds(H, n) : H.size() >= PackedSize(n));
  KESTREL_ASSERT(out.size() >= PackedSize(nf));
  if (UsesNullSpaceBasis(shape, settings, activeSet)) {
    const int nz = FreeSpaceDimension(shape, activeSet);
    // The empty last argument makes the projection look up Hessian elements singly instead of
    // unpacking rows.
    ProjectHessianToNullSpace(diagonal ? 2 : 0, n, nf, nz, n, Leading(activeSet.freeIndexList, n), H,
                              Leading(activeSet.nullSpaceBasis, n * n), out, work, {});
    return;
  }
  if (GathersFreeComponents(shape, activeSet)) {
    for (int i = 0; i < nf; ++i) {
      for (int j = 0; j <= i; ++j) {
        const int a = activeSet.freeIndexList[i];
        const int b = activeSet.freeIndexList[j];
        // With free parameters 0 and 2, entry (1, 0) of the result is H(2, 0). For a diagonal H
        // the entries off the diagonal are 0, as different positions name different parameters.
        out[PackedIndex(i, j)] = diagonal ? (a == b ? H[a] : 0.0) : H[PackedIndex(a, b)];
      }
    }
    return;
  }
  if (diagonal) {
    for (int i = 0; i < n; ++i) {
      // Spreads the diagonal into the packed triangle: (2, 5) becomes (2, 0, 5).
      for (int j = 0; j <= i; ++j) out[PackedIndex(i, j)] = i == j ? H[i] : 0.0;
    }
    return;
  }
  for (std::size_t p = 0; p < PackedSize(n); ++p) out[p] = H[p];
}

}  // namespace kestrel::optimizer
