#pragma once
// A small constrained problem laid out in an optimiser context as the
// estimation drivers lay one out: bounds, dense linear rows (equalities
// first, inequalities a'x >= b), and every array the active-set routines
// reach, sized for n parameters and the rows. Checks of the active-set
// invariants against independently computed quantities (LAPACK QR of the
// active rows, the reduced Hessian formed from Z by plain products).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "optimizer/context/optimizer_context.h"
#include "optimizer/numerics/packed_kernels.h"
#include "tests/optimizer/context_slots.h"

extern "C" {
void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work,
             const int* lwork, int* info);
void dorgqr_(const int* m, const int* n, const int* k, double* a, const int* lda, const double* tau,
             double* work, const int* lwork, int* info);
}

namespace kestrel::optimizer::test {

using Vec = std::vector<double>;

struct ConstrainedProblem {
  int n = 0;
  Vec lower, upper;  // empty: no bounds
  std::vector<Vec> rows;
  Vec rhs;
  int equalityRows = 0;
};

struct ActiveSetContext {
  explicit ActiveSetContext(const ConstrainedProblem& p, int technique = 16) : problem(p) {
    const int n = p.n;
    const auto un = static_cast<std::size_t>(n);
    const int rows = static_cast<int>(p.rows.size());
    const auto room = un + static_cast<std::size_t>(rows) + 2;
    x.assign(un, 0.0);
    for (Vec* v : {&saved, &g, &g_saved, &d, &reduced_direction, &diff, &reduced_gradient, &row})
      v->assign(un + 1, 0.0);
    rotation.assign(2 * un + 2, 0.0);
    multipliers.assign(room, 0.0);
    newton.assign(room, 0.0);
    basis.assign(un * un, 0.0);
    factor.assign(PackedSize(n), 0.0);
    hessian.assign(PackedSize(n), 0.0);
    work_matrix.assign(PackedSize(n), 0.0);
    state.assign(un, 0);
    free_list.assign(un, 0);
    active.assign(room, 0);
    work_list.assign(room + un, 0);
    lower = p.lower.empty() ? Vec(un, -DBL_MAX) : p.lower;
    upper = p.upper.empty() ? Vec(un, DBL_MAX) : p.upper;
    dense_rows.clear();
    for (const Vec& r : p.rows) dense_rows.insert(dense_rows.end(), r.begin(), r.end());
    rhs = p.rhs;
    for (int i = 0; i < n; ++i) free_list[static_cast<std::size_t>(i)] = i;
    for (int i = 0; i < n; ++i) basis[static_cast<std::size_t>(i) * un + static_cast<std::size_t>(i)] = 1.0;

    ctx.paramCount = n;
    ctx.packedCount = static_cast<int>(PackedSize(n));
    ctx.technique = technique;
    ctx.x = x;
    ctx.xSaved = saved;
    ctx.gradient = g;
    ctx.gradientSaved = g_saved;
    ctx.direction = d;
    ctx.reducedDirection = reduced_direction;
    ctx.diffVector = diff;
    ctx.reducedGradient = reduced_gradient;
    ctx.rowWork = row;
    ctx.rotationWork = rotation;
    ctx.multipliers = multipliers;
    ctx.newtonMultipliers = newton;
    ctx.packedHessian = hessian;
    ctx.packedWork = work_matrix;
    ctx.lowerBounds = lower;
    ctx.upperBounds = upper;
    ctx.boundState = state;
    ctx.freeIndexList = free_list;
    ctx.activeConstraintList = active;
    ctx.constraintWorkList = work_list;
    ctx.hasBounds = p.lower.empty() && p.upper.empty() ? 0 : 1;
    ctx.derivativeLevel = 1;
    ctx.absGConv = 1e-8;
    if (rows > 0) {
      ctx.hasLinear = 1;
      ctx.constraintMode = 1;
      ctx.linearRowCount = rows;
      ctx.linearEqualityRowCount = p.equalityRows;
      ctx.constraintCount = rows + 2 * n;
      ctx.linearRows = dense_rows;
      ctx.linearRhs = rhs;
      ctx.nullSpaceBasis = basis;
      ctx.constraintFactor = factor;
      ctx.linearRowRoutine = [](const RoutineSlots&, const ProblemShape& shape,
                                const ConstraintData& constraints, int code, std::span<double> out) {
        for (int i = 0; i < shape.paramCount; ++i)
          out[i] = constraints.linearRows[static_cast<std::size_t>(code) *
                                              static_cast<std::size_t>(shape.paramCount) +
                                          i];
      };
    }
  }

  double Q(int k, int c) const {
    return basis[static_cast<std::size_t>(k) * static_cast<std::size_t>(problem.n) +
                 static_cast<std::size_t>(c)];
  }
  int FreeCount() const { return ctx.paramCount - ctx.activeBoundCount; }
  int NullDimension() const { return FreeCount() - ctx.activeLinearCount; }

  ConstrainedProblem problem;
  OptimizerContext ctx;
  ContextSlots slots{ctx};
  Vec x, saved, g, g_saved, d, reduced_direction, diff, reduced_gradient, row, rotation, multipliers, newton,
      basis, factor, hessian, work_matrix, lower, upper, dense_rows, rhs;
  std::vector<std::int32_t> state, free_list, active, work_list;
};

// Orthonormal basis (columns, m x k column-major) of the span of the k
// columns of the m x k column-major matrix a, by LAPACK's Householder QR.
inline Vec LapackOrthonormalColumns(Vec a, int m, int k) {
  Vec tau(static_cast<std::size_t>(k));
  int lwork = 64 * (m + k);
  Vec work(static_cast<std::size_t>(lwork));
  int info = 0;
  dgeqrf_(&m, &k, a.data(), &m, tau.data(), work.data(), &lwork, &info);
  dorgqr_(&m, &k, &k, a.data(), &m, tau.data(), work.data(), &lwork, &info);
  return a;
}

// Checks the whole representation: Q orthogonal over the free block; every
// active row orthogonal to Z and reproduced by T along the range columns;
// the range of Q's range columns equal to the span of the active rows (the
// projector compared with LAPACK's QR of the rows); the lists consistent
// with the states.
inline void ExpectRepresentationConsistent(const ActiveSetContext& s, double tol = 1e-12) {
  const OptimizerContext& c = s.ctx;
  const int n = c.paramCount;
  const int F = s.FreeCount();
  const int na = c.activeLinearCount;
  const int nz = F - na;
  ASSERT_GE(nz, 0);
  for (int k = F; k < n; ++k) EXPECT_NE(c.boundState[c.freeIndexList[k]], 0) << "held position " << k;
  for (int a = 0; a < F; ++a) {
    for (int b = 0; b < F; ++b) {
      double dot = 0.0;
      for (int k = 0; k < F; ++k) dot += s.Q(k, a) * s.Q(k, b);
      EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, tol) << "Q'Q at " << a << "," << b;
    }
  }
  if (c.hasLinear == 0) return;
  Vec rows_free;  // F x na column-major
  for (int t = 0; t < na; ++t) {
    const Vec& a = s.problem.rows[static_cast<std::size_t>(c.activeConstraintList[t])];
    for (int k = 0; k < F; ++k) rows_free.push_back(a[static_cast<std::size_t>(c.freeIndexList[k])]);
    for (int col = 0; col < F; ++col) {
      double comp = 0.0;
      for (int k = 0; k < F; ++k) comp += s.Q(k, col) * a[static_cast<std::size_t>(c.freeIndexList[k])];
      const int start = F - 1 - t;
      const double stored = col >= start ? c.constraintFactor[PackedIndex(t, 0) + (col - start)] : 0.0;
      EXPECT_NEAR(comp, stored, 1e-10) << "row " << t << " along column " << col;
    }
  }
  if (na == 0) return;
  const Vec y = LapackOrthonormalColumns(rows_free, F, na);
  for (int a = 0; a < F; ++a) {
    for (int b = 0; b < F; ++b) {
      double ours = 0.0;
      double theirs = 0.0;
      for (int col = nz; col < F; ++col) ours += s.Q(a, col) * s.Q(b, col);
      for (int col = 0; col < na; ++col)
        theirs += y[static_cast<std::size_t>(col) * F + a] * y[static_cast<std::size_t>(col) * F + b];
      EXPECT_NEAR(ours, theirs, 1e-10) << "range projector at " << a << "," << b;
    }
  }
}

// Z'HZ by plain products, packed.
inline Vec ReducedHessianOracle(const ActiveSetContext& s, const Vec& h) {
  const int F = s.FreeCount();
  const int nz = s.NullDimension();
  const OptimizerContext& c = s.ctx;
  Vec out;
  for (int a = 0; a < nz; ++a) {
    for (int b = 0; b <= a; ++b) {
      double sum = 0.0;
      for (int i = 0; i < F; ++i) {
        for (int j = 0; j < F; ++j)
          sum += s.Q(i, a) * h[PackedIndex(c.freeIndexList[i], c.freeIndexList[j])] * s.Q(j, b);
      }
      out.push_back(sum);
    }
  }
  return out;
}

// L L' of a packed lower factor of order r, packed.
inline Vec FactorProduct(const Vec& factor, int r) {
  Vec out;
  for (int a = 0; a < r; ++a) {
    for (int b = 0; b <= a; ++b) {
      double sum = 0.0;
      for (int k = 0; k <= b; ++k) sum += factor[PackedIndex(a, k)] * factor[PackedIndex(b, k)];
      out.push_back(sum);
    }
  }
  return out;
}

}  // namespace kestrel::optimizer::test
