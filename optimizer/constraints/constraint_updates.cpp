/*
 * Adds constraints to the active set and releases them one at a time, using Givens rotations that
 * keep the basis Q, the factor T and the caller's reduced vector and matrix in step.
 * AddActiveConstraint and ReleaseActiveConstraint refuse unsupported settings and hand over to a
 * bound or a general routine. An add ends by dropping the last reduced coordinate, and a release
 * ends by appending one. The routines share rowWork, rotationWork and diffVector as scratch, so a
 * caller must not keep values there across a call. ReaddActiveConstraints retries the dependent
 * constraints, and CollectNegativeMultipliers lists candidates for release.
 */
#include "optimizer/constraints/constraint_updates.h"

#include <cassert>
#include <cmath>
#include <cstddef>

#include "kernels/givens_rotation.h"
#include "optimizer/context/array_views.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/scaled_norm.h"

namespace kestrel::optimizer {

namespace {

struct Rotation {
  double c = 1.0;
  double s = 0.0;
};

// Zeroes b into a (a := r, b := 0) and returns the rotation.
Rotation Generate(double& a, double& b) {
  Rotation g;
  GivensGenerate(a, b, g.c, g.s);
  return g;
}

// x := c x + s y, y := c y - s x.
void Rotate(const Rotation& g, double& x, double& y) {
  // Both old values are saved first, since the update of y needs x as it was.
  const double a = x;
  const double b = y;
  x = g.c * a + g.s * b;
  y = g.c * b - g.s * a;
}

// Rows 0, 1, 2 and 3 start at entries 0, 1, 3 and 6. The cast comes before the product, so a large
// k does not overflow int.
std::size_t RowStart(int k) { return static_cast<std::size_t>(k) * (k + 1) / 2; }

// Basis columns x and y over rows 0 .. rows-1.
void RotateBasisColumns(const ProblemShape& shape, const ActiveSetState& activeSet, int rows, int x, int y,
                        const Rotation& g) {
  if (rows > 0)
    GivensApply(rows, shape.paramCount, shape.paramCount, g.c, g.s, &BasisAt(shape, activeSet, 0, x),
                &BasisAt(shape, activeSet, 0, y));
}

// The rotation of reduced coordinates i + 1 (x) and i (y), applied to the
// lower factor L of order r as a change of basis (rows mixed), then the
// element it leaves above the diagonal eliminated by a column rotation.
void RotateFactorCoordinates(std::span<double> L, int r, int i, const Rotation& g) {
  KESTREL_ASSERT(L.size() >= PackedSize(r));
  // A rotation that reaches past the order involves a coordinate the matrix does not hold, so
  // nothing changes.
  if (i + 1 >= r) return;
  double* row_i = &L[RowStart(i)];
  double* row_next = &L[RowStart(i + 1)];
  for (int j = 0; j <= i; ++j) Rotate(g, row_next[j], row_i[j]);
  // Row i is zero in column i + 1, so mixing the two rows leaves -s times this diagonal above the
  // diagonal of row i. With L = diag(1, 2), c = 0.6 and s = 0.8, row i becomes (0.6, -1.6) and row
  // i + 1 becomes (0.8, 1.2).
  const double diagonal = row_next[i + 1];
  row_next[i + 1] = g.c * diagonal;
  double above = -g.s * diagonal;
  const Rotation h = Generate(row_i[i], above);
  // Rotating columns multiplies L by an orthogonal matrix from the right, which leaves L L' as it
  // is. Row i was already handled by Generate, so the rows below it remain.
  for (int k = i + 1; k < r; ++k) {
    double* row = &L[RowStart(k)];
    const double a = row[i];
    const double b = row[i + 1];
    row[i] = h.c * a + h.s * b;
    row[i + 1] = h.c * b - h.s * a;
  }
}

// The same change of basis applied to a packed symmetric matrix M: G'MG.
void RotateSymmetricCoordinates(std::span<double> M, int r, int i, const Rotation& g) {
  KESTREL_ASSERT(M.size() >= PackedSize(r));
  if (i + 1 >= r) return;
  for (int k = 0; k < r; ++k) {
    // The 2 x 2 block of the pair is rotated from both sides and gets its own formulas below.
    if (k == i || k == i + 1) continue;
    Rotate(g, M[PackedIndex(k, i + 1)], M[PackedIndex(k, i)]);
  }
  // New coordinates: y' = c y - s x, x' = s y + c x (y = i, x = i + 1).
  const double yy = M[PackedIndex(i, i)];
  const double xy = M[PackedIndex(i + 1, i)];
  const double xx = M[PackedIndex(i + 1, i + 1)];
  const double c = g.c;
  const double s = g.s;
  // With yy = 1, xy = 0, xx = 4, c = 0.6 and s = 0.8 the new entries are 2.92, 2.08 and -1.44. The
  // sum of the diagonal stays at 5.
  M[PackedIndex(i, i)] = c * c * yy - 2.0 * c * s * xy + s * s * xx;
  M[PackedIndex(i + 1, i + 1)] = s * s * yy + 2.0 * c * s * xy + c * c * xx;
  M[PackedIndex(i + 1, i)] = c * s * yy + (c * c - s * s) * xy - c * s * xx;
}

void RotateReducedMatrix(const ReducedProblem& reduced, int i, const Rotation& g) {
  if (!reduced.HasMatrix()) return;
  if (reduced.matrixMode == ReducedMatrix::kCholeskyFactor) {
    RotateFactorCoordinates(Leading(reduced.matrix, PackedSize(*reduced.order)), *reduced.order, i, g);
  } else {
    RotateSymmetricCoordinates(Leading(reduced.matrix, PackedSize(*reduced.order)), *reduced.order, i, g);
  }
}

// The rotations before this call have gathered the lost direction in the last null-space column.
// In packed storage its row comes last, so lowering the order removes it without moving data.
void DropLastReducedCoordinate(const ReducedProblem& reduced) {
  if (reduced.HasMatrix() && *reduced.order > 0) --*reduced.order;
}

int FreeCount(const ProblemShape& shape, const ActiveSetState& activeSet) {
  return shape.paramCount - activeSet.activeBoundCount;
}

// The code goes behind the active constraints and the ones already set aside. A test leaves the
// list and the count alone.
AddResult RecordDependentGeneral(ActiveSetState& activeSet, bool testOnly, int code) {
  if (!testOnly) {
    activeSet.activeConstraintList[activeSet.activeLinearCount + activeSet.dependentConstraintCount] = code;
    ++activeSet.dependentConstraintCount;
  }
  return AddResult::kDependent;
}

// The parameter gets its bound state but stays in the free part of freeIndexList.
// ReaddActiveConstraints recognizes dependent bounds by just that combination.
AddResult RecordDependentBound(ActiveSetState& activeSet, bool testOnly, int kind, int index) {
  if (!testOnly) {
    activeSet.boundState[index] = kind;
    ++activeSet.dependentBoundCount;
  }
  return AddResult::kDependent;
}

// Expresses the row in the basis as e = Q'a, then rotates its null-space part into column nz-1.
// What gathers there measures how independent the row is: a null-space part (3, 4) leaves an entry
// of size 5. If it is large enough, the entries from nz-1 on become the new last row of T and
// column nz-1 turns from a null-space column into a range column.
AddResult AddGeneral(const ActiveSetChangeParts& run, bool testOnly, bool skipTest, int code,
                     const ReducedProblem& reduced) {
  const int n = run.Shape().paramCount;
  const int F = FreeCount(run.Shape(), run.ActiveSet());
  const int na = run.ActiveSet().activeLinearCount;
  const int nz = F - na;
  // Without a null-space direction the active rows already span the free space, so a further row
  // is dependent and need not be fetched.
  if (nz <= 0) return RecordDependentGeneral(run.ActiveSet(), testOnly, code);
  const std::span<double> a = run.ActiveSet().rowWork;
  FetchConstraintRow(run.Slots(), run.Shape(), run.Constraints(), code, Leading(a, run.Shape().paramCount));
  const double norm = ScaledNorm(Leading(a, n));
  const std::span<double> e = run.Work().diffVector;
  // While the basis is not explicit it acts as the identity, and Q'a is just the row in free-list
  // order.
  const bool explicit_basis = BasisIsExplicit(run.Shape(), run.Settings(), run.ActiveSet());
  for (int i = 0; i < F; ++i) {
    if (!explicit_basis) {
      e[i] = a[run.ActiveSet().freeIndexList[i]];
      continue;
    }
    double sum = 0.0;
    for (int j = 0; j < F; ++j)
      sum += BasisAt(run.Shape(), run.ActiveSet(), j, i) * a[run.ActiveSet().freeIndexList[j]];
    e[i] = sum;
  }
  // Scaling by the norm of the whole row makes the outcome independent of how the row is scaled.
  // With skipTest the threshold is zero, and the comparison below still rejects an entry that is
  // exactly zero.
  const double threshold = skipTest ? 0.0 : norm * run.Settings().dependenceTol;
  // The rotations are only recorded here, cosines from entry 0 and sines from entry n, so that a
  // test or a dependent row leaves Q, T and the reduced problem unchanged.
  for (int i = 0; i + 1 < nz; ++i) {
    const Rotation g = Generate(e[i + 1], e[i]);
    run.ActiveSet().rotationWork[i] = g.c;
    run.ActiveSet().rotationWork[n + i] = g.s;
  }
  if (threshold >= std::fabs(e[nz - 1])) return RecordDependentGeneral(run.ActiveSet(), testOnly, code);
  if (testOnly) return AddResult::kAdded;

  const std::span<double> new_row = From(run.ActiveSet().constraintFactor, RowStart(na));
  for (int j = 0; j <= na; ++j) new_row[j] = e[nz - 1 + j];
  // These rotations mix null-space columns only. The earlier rows of T are zero there and need no
  // update.
  for (int i = 0; i + 1 < nz; ++i) {
    const Rotation g{run.ActiveSet().rotationWork[i], run.ActiveSet().rotationWork[n + i]};
    RotateBasisColumns(run.Shape(), run.ActiveSet(), F, i + 1, i, g);
    if (!reduced.vector.empty()) Rotate(g, reduced.vector[i + 1], reduced.vector[i]);
    RotateReducedMatrix(reduced, i, g);
  }
  DropLastReducedCoordinate(reduced);

  const std::span<std::int32_t> list = run.ActiveSet().activeConstraintList;
  // The dependent codes move up one place to open position na. The loop runs from the top, since
  // going upward would overwrite codes not yet moved.
  for (int k = na + run.ActiveSet().dependentConstraintCount - 1; k >= na; --k) list[k + 1] = list[k];
  list[na] = code;
  ++run.ActiveSet().activeLinearCount;
  if (IsNonlinearCode(run.Shape(), code)) ++run.ActiveSet().activeNonlinearCount;
  return AddResult::kAdded;
}

// Applies the recorded rotations nz-1 .. F-2, which mix range columns, to
// the rows of T; the entry each row gains left of its first column is
// dropped here (the caller writes the pivots w).
void RotateFactorRows(const ProblemShape& shape, const ActiveSetState& activeSet) {
  const int n = shape.paramCount;
  const int F = FreeCount(shape, activeSet);
  const int na = activeSet.activeLinearCount;
  const int nz = F - na;
  for (int t = 0; t < na; ++t) {
    // With F = 4 and na = 2, the first pass mixes columns 1 and 2: it scales the first entry of
    // row 1 and skips row 0, which starts at column 3. The second pass mixes columns 2 and 3,
    // scaling row 0 and rotating the two entries of row 1.
    const int i = nz - 1 + t;
    const Rotation g{activeSet.rotationWork[i], activeSet.rotationWork[n + i]};
    for (int k = 0; k < na; ++k) {
      const int start = F - 1 - k;
      const std::span<double> row = From(activeSet.constraintFactor, RowStart(k));
      if (i + 1 < start) continue;
      if (i + 1 == start) {
        row[0] *= g.c;
        continue;
      }
      Rotate(g, row[i + 1 - start], row[i - start]);
    }
  }
}

// Holding a parameter removes its row from Q. With an explicit basis, rotations first turn that
// row into a unit vector along the last column, after which the row and the column can both leave
// the free block. Those rotations also run through the range columns, so T has to be turned with
// them and each of its rows gains a new first entry. Without an explicit basis, reordering the
// reduced vector and shrinking the matrix is enough.
AddResult AddBound(const ProblemShape& shape, const TechniqueSettings& settings, const WorkAreas& work,
                   ActiveSetState& activeSet, bool testOnly, bool skipTest, int kind, int index,
                   const ReducedProblem& reduced) {
  const int n = shape.paramCount;
  const int F = FreeCount(shape, activeSet);
  const int na = activeSet.activeLinearCount;
  const int nz = F - na;
  if (nz <= 0) return RecordDependentBound(activeSet, testOnly, kind, index);
  // With no general constraint active, the bound of a free parameter cannot depend on anything, so
  // the test needs no rotation.
  if (testOnly && na == 0) return AddResult::kAdded;
  const int m = FindInList(Leading(activeSet.freeIndexList, F), 0, F, index);
  // Only free positions are searched, so a parameter that is already held ends here.
  if (m < 0) return AddResult::kInconsistent;

  if (!BasisIsExplicit(shape, settings, activeSet)) {
    if (testOnly) return AddResult::kAdded;
    if (!reduced.vector.empty()) {
      // The entry moves to position F-1, the place its parameter takes in the free list below.
      const double moved = reduced.vector[m];
      for (int k = m; k + 1 < F; ++k) reduced.vector[k] = reduced.vector[k + 1];
      reduced.vector[F - 1] = moved;
    }
    if (reduced.HasMatrix()) {
      const int r = *reduced.order;
      if (m < r - 1) {
        if (reduced.matrixMode == ReducedMatrix::kCholeskyFactor) {
          MoveVariableToFactorEnd(m, r, Leading(reduced.matrix, PackedSize(r)), Leading(work.diffVector, n));
        } else {
          EditPackedMatrix(kEditDelete, r, m, {}, Leading(reduced.matrix, PackedSize(r)));
        }
      }
      if (r > 0) --*reduced.order;
    }
  } else {
    // The rotations that carry row m of Q onto the last column; the pivot
    // w_k that row k of T gains is -s T(k, first) of the rotation nz-1+t,
    // t = na-1-k (no earlier rotation reaches that row).
    const std::span<double> w = activeSet.rowWork;
    const std::span<double> e = work.diffVector;
    // All F columns take part, not just the null-space ones as in AddGeneral. Row m has unit
    // length, so the rotations leave an entry of size 1 in the last column.
    for (int i = 0; i < F; ++i) e[i] = BasisAt(shape, activeSet, m, i);
    for (int i = 0; i + 1 < F; ++i) {
      const Rotation g = Generate(e[i + 1], e[i]);
      activeSet.rotationWork[i] = g.c;
      activeSet.rotationWork[n + i] = g.s;
    }
    // The pivots must be taken from T before RotateFactorRows scales those same first entries.
    // With F = 4 and na = 2, row 1 takes its pivot from rotation 1 and row 0 from rotation 2.
    for (int k = 0; k < na; ++k) {
      const int i = nz - 1 + (na - 1 - k);
      w[k] = -activeSet.rotationWork[n + i] * activeSet.constraintFactor[RowStart(k)];
    }
    // A pivot near zero would leave T nearly singular, which means that the bound depends on the
    // active constraints. The tolerance is compared directly here, not scaled by a row norm.
    if (!skipTest) {
      for (int k = 0; k < na; ++k) {
        if (std::fabs(w[k]) <= settings.dependenceTol)
          return RecordDependentBound(activeSet, testOnly, kind, index);
      }
    }
    if (testOnly) return AddResult::kAdded;
    RotateFactorRows(shape, activeSet);
    for (int i = 0; i + 1 < F; ++i) {
      const Rotation g{activeSet.rotationWork[i], activeSet.rotationWork[n + i]};
      RotateBasisColumns(shape, activeSet, F, i + 1, i, g);
      if (!reduced.vector.empty()) Rotate(g, reduced.vector[i + 1], reduced.vector[i]);
      // Later rotations change only columns from nz-1 on, and coordinate nz-1 is the one dropped
      // after the loop, so the matrix can do without them.
      if (i + 1 < nz) RotateReducedMatrix(reduced, i, g);
    }
    DropLastReducedCoordinate(reduced);
    // Row m of Q moves to position F-1; column and row F-1 become the unit
    // vector of the parameter leaving the free space.
    for (int k = m; k + 1 < F; ++k) {
      for (int c = 0; c < F; ++c) BasisAt(shape, activeSet, k, c) = BasisAt(shape, activeSet, k + 1, c);
    }
    for (int c = 0; c < F; ++c) BasisAt(shape, activeSet, F - 1, c) = 0.0;
    for (int k = 0; k < F; ++k) BasisAt(shape, activeSet, k, F - 1) = 0.0;
    BasisAt(shape, activeSet, F - 1, F - 1) = 1.0;
    // The last entry of each row lies along the axis of the parameter now held and is discarded.
    // The others move right and the pivot goes in front, so a row (a, b) becomes (w, a).
    for (int k = 0; k < na; ++k) {
      const std::span<double> row = From(activeSet.constraintFactor, RowStart(k));
      for (int j = k; j >= 1; --j) row[j] = row[j - 1];
      row[0] = w[k];
    }
  }
  const std::span<std::int32_t> list = activeSet.freeIndexList;
  for (int k = m; k + 1 < F; ++k) list[k] = list[k + 1];
  // Once activeBoundCount has grown, position F-1 is the first held position, so the newest bound
  // leads the held part.
  list[F - 1] = index;
  activeSet.boundState[index] = kind;
  ++activeSet.activeBoundCount;
  return AddResult::kAdded;
}

// Appends the row of the new free direction z (basis column `column` over
// the F free rows) to the caller's reduced matrix.
ReleaseResult ExtendReducedMatrix(const ProblemShape& shape, const TechniqueSettings& settings,
                                  const WorkAreas& work, const ActiveSetState& activeSet,
                                  const ReducedProblem& reduced, std::span<const double> hessian,
                                  int column) {
  if (!reduced.HasMatrix()) return ReleaseResult::kReleased;
  const int n = shape.paramCount;
  const int F = FreeCount(shape, activeSet);
  const int r = *reduced.order;
  const std::span<double> L = reduced.matrix;
  const std::span<double> row = From(L, RowStart(r));
  // The order grows on all paths below. Where no usable curvature is found, a unit row keeps the
  // enlarged matrix nonsingular and the return value reports it.
  ++*reduced.order;
  // A reduced Hessian also takes this path, so its new row is a placeholder and not a computed
  // curvature.
  if (reduced.matrixMode != ReducedMatrix::kCholeskyFactor || hessian.empty()) {
    for (int j = 0; j < r; ++j) row[j] = 0.0;
    row[r] = 1.0;
    return ReleaseResult::kFactorWithoutCurvature;
  }
  const std::span<double> z = work.diffVector;
  // The two halves of rotationWork serve different vectors: u = Hz at its start, and from entry n
  // the vector t, first Z'Hz and then the solution of L t = Z'Hz.
  const std::span<double> u = activeSet.rotationWork;
  const std::span<double> t = From(activeSet.rotationWork, n);
  // Without general constraints the basis is the identity and not stored.
  const bool stored = HasGeneralConstraints(shape);
  auto basis = [&](int k, int c) { return stored ? BasisAt(shape, activeSet, k, c) : (k == c ? 1.0 : 0.0); };
  for (int k = 0; k < F; ++k) z[k] = basis(k, column);
  if (settings.hessianStorage == storage::kDiagonal) {
    KESTREL_ASSERT(SpanHolds(hessian, n));
    for (int k = 0; k < F; ++k) u[k] = hessian[static_cast<std::size_t>(activeSet.freeIndexList[k])] * z[k];
  } else {
    KESTREL_ASSERT(hessian.size() == PackedSize(n));
    MultiplyPackedSymmetric(F, Leading(activeSet.freeIndexList, F), hessian, Leading(z, F), Leading(u, F));
  }
  double w = 0.0;
  for (int k = 0; k < F; ++k) w += z[k] * u[k];
  for (int c = 0; c < r; ++c) {
    double sum = 0.0;
    for (int k = 0; k < F; ++k) sum += basis(k, c) * u[k];
    t[c] = sum;
  }
  bool solved = true;
  double tt = 0.0;
  // Forward substitution gives the new row of the factor, whose diagonal is the root of z'Hz -
  // t't. With L = (2), Z'Hz = 2 and z'Hz = 5, t is 1 and the new diagonal is sqrt(5 - 1) = 2.
  for (int i = 0; i < r && solved; ++i) {
    const std::span<const double> li = From(L, RowStart(i));
    double sum = t[i];
    for (int j = 0; j < i; ++j) sum -= li[j] * t[j];
    if (std::fabs(li[i]) <= kCurvatureFloor) {
      solved = false;
      break;
    }
    t[i] = sum / li[i];
    tt += t[i] * t[i];
  }
  // Written as a negated comparison so that a NaN curvature also takes the unit row.
  if (!solved || !(w - tt > kCurvatureFloor)) {
    for (int j = 0; j < r; ++j) row[j] = 0.0;
    row[r] = 1.0;
    return ReleaseResult::kFactorNotPositive;
  }
  for (int j = 0; j < r; ++j) row[j] = t[j];
  row[r] = std::sqrt(w - tt);
  return ReleaseResult::kReleased;
}

// Taking row l out of T leaves each later row with one entry too many on the left. Rotations of
// neighbouring range columns fold that entry into the next one, and the rows then close up. The
// range column freed at the left end becomes the last null-space column, which is the direction
// handed to ExtendReducedMatrix.
ReleaseResult ReleaseGeneral(const ProblemShape& shape, const TechniqueSettings& settings,
                             const IterateState& iterate, const WorkAreas& work, ActiveSetState& activeSet,
                             int code, const ReducedProblem& reduced, std::span<const double> hessian) {
  const int F = FreeCount(shape, activeSet);
  const int na = activeSet.activeLinearCount;
  const int l = FindInList(Leading(activeSet.activeConstraintList, na), 0, na, code);
  if (l < 0) return ReleaseResult::kNotActive;
  const std::span<double> T = activeSet.constraintFactor;
  if (l == na - 1 && na == 1 && !KeepsBasisExplicit(settings.technique)) {
    ResetBasis(shape, activeSet);
    // With Q back at the identity, the reduced vector is simply the gradient at the free
    // parameters.
    if (!reduced.vector.empty()) {
      for (int k = 0; k < F; ++k) reduced.vector[k] = iterate.gradient[activeSet.freeIndexList[k]];
    }
  } else {
    for (int i = l + 1; i < na; ++i) {
      const std::span<double> row = From(T, RowStart(i));
      const Rotation g = Generate(row[1], row[0]);
      // The later rows have entries in the same two columns and must follow the rotation, or they
      // would no longer describe their constraints in the rotated basis.
      for (int k = i + 1; k < na; ++k) {
        const std::span<double> later = From(T, RowStart(k));
        Rotate(g, later[k - i + 1], later[k - i]);
      }
      RotateBasisColumns(shape, activeSet, F, F - i, F - 1 - i, g);
      if (!reduced.vector.empty()) Rotate(g, reduced.vector[F - i], reduced.vector[F - 1 - i]);
    }
    // The first entry of each row is zero by now, so its other i entries fill row i - 1 exactly.
    // Going upward is required, because each row is read before the next pass overwrites it.
    for (int i = l + 1; i < na; ++i) {
      const std::span<const double> from = From(T, RowStart(i));
      const std::span<double> to = From(T, RowStart(i - 1));
      for (int j = 0; j < i; ++j) to[j] = from[j + 1];
    }
    for (int j = 0; j < na; ++j) T[RowStart(na - 1) + j] = 0.0;
  }
  const std::span<std::int32_t> list = activeSet.activeConstraintList;
  // The dependent codes move down as well, so that they still start right behind the active ones.
  for (int k = l; k + 1 < na + activeSet.dependentConstraintCount; ++k) list[k] = list[k + 1];
  --activeSet.activeLinearCount;
  if (IsNonlinearCode(shape, code)) --activeSet.activeNonlinearCount;
  return ExtendReducedMatrix(shape, settings, work, activeSet, reduced, hessian,
                             F - activeSet.activeLinearCount - 1);
}

// The parameter enters the free block with a unit row and column in Q. T then lacks the components
// along that new column F, so they are read from the constraints, and rotations from right to left
// bring the rows back to the packed shape. The left range column comes free and becomes the new
// null-space direction, F - na.
ReleaseResult ReleaseBound(const ActiveSetChangeParts& run, int index, const ReducedProblem& reduced,
                           std::span<const double> hessian) {
  const int n = run.Shape().paramCount;
  const int F = FreeCount(run.Shape(), run.ActiveSet());
  const int na = run.ActiveSet().activeLinearCount;
  const std::span<std::int32_t> list = run.ActiveSet().freeIndexList;
  const int v = FindInList(Leading(list, n), F, n, index);
  if (v < 0) return ReleaseResult::kInconsistent;
  // Position F is the first held one and becomes the last free one when the count drops below.
  for (int k = v; k > F; --k) list[k] = list[k - 1];
  list[F] = index;
  if (HasGeneralConstraints(run.Shape())) {
    for (int c = 0; c <= F; ++c) BasisAt(run.Shape(), run.ActiveSet(), F, c) = 0.0;
    for (int k = 0; k <= F; ++k) BasisAt(run.Shape(), run.ActiveSet(), k, F) = 0.0;
    BasisAt(run.Shape(), run.ActiveSet(), F, F) = 1.0;
  }
  // The new basis vector is the axis of this parameter, so its entry is the plain gradient
  // component. The vector must have room for F + 1 entries.
  if (!reduced.vector.empty()) reduced.vector[F] = run.Iterate().gradient[index];
  if (na > 0) {
    const std::span<double> extra = run.Work().diffVector;  // components along the new column F
    for (int k = 0; k < na; ++k) {
      FetchConstraintRow(run.Slots(), run.Shape(), run.Constraints(), run.ActiveSet().activeConstraintList[k],
                         Leading(run.ActiveSet().rowWork, run.Shape().paramCount));
      // T covers only the free space and has no trace of this coefficient, so each active row is
      // fetched again.
      extra[k] = run.ActiveSet().rowWork[index];
    }
    const std::span<double> T = run.ActiveSet().constraintFactor;
    for (int j = 0; j < na; ++j) {
      const std::span<double> row = From(T, RowStart(j));
      // Row j starts at column F-1-j and its first entry is folded into column F-j. For j = 0 that
      // is the new column F, which lies outside the packed rows and lives in extra.
      double& x = j == 0 ? extra[0] : row[1];
      const Rotation g = Generate(x, row[0]);
      for (int k = j + 1; k < na; ++k) {
        const std::span<double> later = From(T, RowStart(k));
        double& xk = j == 0 ? extra[k] : later[k - j + 1];
        Rotate(g, xk, later[k - j]);
      }
      RotateBasisColumns(run.Shape(), run.ActiveSet(), F + 1, F - j, F - 1 - j, g);
      if (!reduced.vector.empty()) Rotate(g, reduced.vector[F - j], reduced.vector[F - 1 - j]);
    }
    // Each first entry is now zero. Dropping it and appending the component along column F turns
    // row 1 from (0, a) into (a, extra[1]).
    for (int k = 0; k < na; ++k) {
      const std::span<double> row = From(T, RowStart(k));
      for (int j = 0; j < k; ++j) row[j] = row[j + 1];
      row[k] = extra[k];
    }
  }
  // The count must change before ExtendReducedMatrix runs, since that routine derives the enlarged
  // F from it.
  --run.ActiveSet().activeBoundCount;
  run.ActiveSet().boundState[index] = bound_state::kFree;
  if (!reduced.HasMatrix()) return ReleaseResult::kReleased;
  return ExtendReducedMatrix(run.Shape(), run.Settings(), run.Work(), run.ActiveSet(), reduced, hessian,
                             F - na);
}

// A permuted factor is refused only when a matrix is actually present.
bool Refused(const TechniqueSettings& settings, const ReducedProblem& reduced) {
  return settings.constraintMode == 2 ||
         (reduced.HasMatrix() && reduced.matrixMode == ReducedMatrix::kPermutedFactor);
}

}  // namespace

// kind selects the meaning of index: a constraint code for kGeneralConstraint, otherwise a
// parameter, with kind as its new bound state. With testOnly the active set and the reduced
// problem stay as they are, though the work vectors may be overwritten.
AddResult AddActiveConstraint(const ActiveSetChangeParts& run, bool testOnly, bool skipDependenceTest,
                              int kind, int index, const ReducedProblem& reduced) {
  if (Refused(run.Settings(), reduced)) return AddResult::kInconsistent;
  assert(kind == kGeneralConstraint
             ? index >= 0 && index < run.Shape().linearRowCount + run.Shape().nonlinearCount
             : index >= 0 && index < run.Shape().paramCount);
  assert(run.ActiveSet().activeBoundCount + run.ActiveSet().activeLinearCount <= run.Shape().paramCount);
  if (kind == kGeneralConstraint) return AddGeneral(run, testOnly, skipDependenceTest, index, reduced);
  return AddBound(run.Shape(), run.Settings(), run.Work(), run.ActiveSet(), testOnly, skipDependenceTest,
                  kind, index, reduced);
}

ReleaseResult ReleaseActiveConstraint(const ActiveSetChangeParts& run, int kind, int index,
                                      const ReducedProblem& reduced, std::span<const double> hessian) {
  if (Refused(run.Settings(), reduced)) return ReleaseResult::kInconsistent;
  assert(kind == kGeneralConstraint
             ? index >= 0 && index < run.Shape().linearRowCount + run.Shape().nonlinearCount
             : index >= 0 && index < run.Shape().paramCount);
  if (kind == kGeneralConstraint)
    return ReleaseGeneral(run.Shape(), run.Settings(), run.Iterate(), run.Work(), run.ActiveSet(), index,
                          reduced, hessian);
  return ReleaseBound(run, index, reduced, hessian);
}

// Tries the dependent bounds and then the dependent general constraints once more. The result is 1
// when at least one became active and 0 when none did. The adds get neither a reduced vector nor a
// matrix, so after a 1 the caller's reduced quantities no longer match the basis.
int ReaddActiveConstraints(const ActiveSetChangeParts& run, ReducedMatrix matrixMode) {
  if (run.Settings().constraintMode == 2) return kInconsistent;
  ReducedProblem none;
  none.matrixMode = matrixMode;
  int result = 0;
  if (run.Shape().hasBounds != 0) {
    // Reading F once is enough: an add moves its parameter toward the end of this range, but the
    // loop over p has already passed it.
    const int F = FreeCount(run.Shape(), run.ActiveSet());
    for (int p = 0; p < run.Shape().paramCount; ++p) {
      const int state = run.ActiveSet().boundState[p];
      // A bound state on a parameter that is still in the free part marks a dependent bound.
      if (state == bound_state::kFree || FindInList(Leading(run.ActiveSet().freeIndexList, F), 0, F, p) < 0)
        continue;
      // A bound still dependent is recorded again by the add.
      --run.ActiveSet().dependentBoundCount;
      const AddResult added = AddActiveConstraint(run, false, false, state, p, none);
      if (added == AddResult::kInconsistent) return kInconsistent;
      if (added == AddResult::kAdded) result = 1;
    }
  }
  if (HasGeneralConstraints(run.Shape())) {
    // The number of turns is fixed beforehand, because a constraint that is still dependent goes
    // back to the end of the list. With 7 and 9 set aside, a failing 7 leaves 9, 7 and the next
    // turn takes 9.
    const int pending = run.ActiveSet().dependentConstraintCount;
    for (int t = 0; t < pending; ++t) {
      const std::span<std::int32_t> list = run.ActiveSet().activeConstraintList;
      const int na = run.ActiveSet().activeLinearCount;
      const int code = list[na];
      for (int k = na; k + 1 < na + run.ActiveSet().dependentConstraintCount; ++k) list[k] = list[k + 1];
      // The count has to drop before the add, which uses it to find where a dependent code is
      // appended.
      --run.ActiveSet().dependentConstraintCount;
      const AddResult added = AddActiveConstraint(run, false, false, kGeneralConstraint, code, none);
      if (added == AddResult::kInconsistent) return kInconsistent;
      if (added == AddResult::kAdded) result = 1;
    }
  }
  return result;
}

// Reorders the factor so that variable k comes last. Only the leading r - 1 rows are brought back
// to a valid factor; the last row does not follow the rotations, and the callers in these files
// lower the order right afterwards. For L with rows (2) and (1, 2) and k = 0, the leading entry
// becomes sqrt(5) in size, and its square 5 is the matrix entry of the remaining variable.
void MoveVariableToFactorEnd(int k, int r, std::span<double> L, std::span<double> work) {
  KESTREL_ASSERT(L.size() >= PackedSize(r) && SpanHolds(work, r));
  if (k + 1 >= r) return;
  for (int j = 0; j <= k; ++j) work[j] = L[RowStart(k) + j];
  for (int t = k + 1; t < r; ++t) {
    const double* from = &L[RowStart(t)];
    double* to = &L[RowStart(t - 1)];
    // Row t - 1 has no room for this entry, so it waits in work[t] for the rotations below.
    const double diagonal = from[t];
    for (int j = 0; j < t; ++j) to[j] = from[j];
    work[t] = diagonal;
  }
  double* last = &L[RowStart(r - 1)];
  for (int j = 0; j < r; ++j) last[j] = j <= k ? work[j] : 0.0;
  for (int j = 0; j <= k; ++j) work[j] = 0.0;
  // Each moved row keeps its old diagonal one column right of the new one
  // (in work); column rotations bring the leading rows back to triangular.
  for (int j = k; j + 1 < r; ++j) {
    double* row_j = &L[RowStart(j)];
    const Rotation h = Generate(row_j[j], work[j + 1]);
    for (int t = j + 1; t + 1 < r; ++t) {
      double* row = &L[RowStart(t)];
      const double a = row[j];
      const double b = row[j + 1];
      row[j] = h.c * a + h.s * b;
      row[j + 1] = h.c * b - h.s * a;
    }
  }
}

// Writes the candidates to constraintWorkList and their multipliers to diffVector, replacing what
// both held, and returns their number. A bound is stored as its parameter and a general constraint
// as n plus its code: with n = 5, parameter 3 gives 3 and constraint 2 gives 7. Fixed parameters
// and equalities are left out.
int CollectNegativeMultipliers(const ProblemShape& shape, const WorkAreas& work,
                               const ActiveSetState& activeSet, bool useNewton, double tolerance) {
  const std::span<const double> source = useNewton ? activeSet.newtonMultipliers : activeSet.multipliers;
  const int n = shape.paramCount;
  const int nb = activeSet.activeBoundCount;
  const int F = n - nb;
  const std::span<std::int32_t> codes = activeSet.constraintWorkList;
  const std::span<double> values = work.diffVector;
  int m = 0;
  for (int j = 0; j < nb; ++j) {
    const int p = activeSet.freeIndexList[F + j];
    if (activeSet.boundState[p] == bound_state::kFixed) continue;
    if (source[j] < -tolerance) {
      codes[m] = p;
      values[m++] = source[j];
    }
  }
  for (int j = 0; j < activeSet.activeLinearCount; ++j) {
    const int c = activeSet.activeConstraintList[j];
    if (IsEqualityCode(shape, c)) continue;
    if (source[nb + j] < -tolerance) {
      codes[m] = n + c;
      values[m++] = source[nb + j];
    }
  }
  // A Shell sort into ascending order puts the most negative multiplier first. Values and codes
  // are swapped together so that each pair stays matched; 5 entries are sorted with gaps 2 and 1.
  for (int gap = m / 2; gap > 0; gap /= 2) {
    for (int i = gap; i < m; ++i) {
      for (int j = i; j >= gap && values[j - gap] > values[j]; j -= gap) {
        std::swap(values[j - gap], values[j]);
        std::swap(codes[j - gap], codes[j]);
      }
    }
  }
  return m;
}

}  // namespace kestrel::optimizer
