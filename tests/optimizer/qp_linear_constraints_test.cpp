// The QP iteration over the general active set: small convex quadratic
// programmes with bounds and linear equality and inequality rows, checked
// against the minimum found in the test by enumerating active sets (every
// parameter free, at its lower or at its upper bound; every inequality row
// active or not; the equalities always): each candidate solves its KKT
// system by LAPACK, and the best feasible candidate is the global minimum
// of the convex programme.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "optimizer/constraints/general_operations.h"
#include "optimizer/framework/iteration_monitor.h"
#include "optimizer/numerics/qp_active_set.h"
#include "tests/optimizer/active_set_fixture.h"
#include "tests/optimizer/linear_algebra_oracle.h"

namespace kestrel::optimizer {
namespace {

using test::ActiveSetContext;
using test::ConstrainedProblem;
using test::Vec;

// Rows of the constraints mean a'x >= b, except that the first equalityRows of them mean a'x = b.
// Empty bound vectors mean that the parameters have no bounds on that side.
struct LinearQp {
  const char* name;
  Vec hessian;  // packed
  Vec c;
  ConstrainedProblem constraints;
  Vec start;
};
void PrintTo(const LinearQp& q, std::ostream* os) { *os << q.name; }

// The dimension comes from the constraints, not from x, so x must point to at least n values.
double Objective(const LinearQp& q, const double* x) {
  const int n = q.constraints.n;
  double f = 0.0;
  for (int i = 0; i < n; ++i) {
    f += q.c[static_cast<std::size_t>(i)] * x[i];
    for (int j = 0; j < n; ++j) f += 0.5 * x[i] * q.hessian[PackedIndex(i, j)] * x[j];
  }
  return f;
}

// Tests bounds and rows with one absolute tolerance. For the row -x1 - x2 >= -2, the point (1, 1)
// gives v = 0 and passes, while (2, 2) gives v = -2 and fails.
bool Feasible(const LinearQp& q, const Vec& x, double tol) {
  const ConstrainedProblem& p = q.constraints;
  for (int i = 0; i < p.n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (!p.lower.empty() && x[k] < p.lower[k] - tol) return false;
    if (!p.upper.empty() && x[k] > p.upper[k] + tol) return false;
  }
  for (std::size_t r = 0; r < p.rows.size(); ++r) {
    double ax = 0.0;
    for (int i = 0; i < p.n; ++i)
      ax += p.rows[r][static_cast<std::size_t>(i)] * x[static_cast<std::size_t>(i)];
    const double v = ax - p.rhs[r];
    // An equality may miss by tol on either side; an inequality is violated only when v falls
    // below -tol.
    if (static_cast<int>(r) < p.equalityRows ? std::fabs(v) > tol : v < -tol) return false;
  }
  return true;
}

// Visits 3^n bound states times 2^k subsets of the k inequality rows, for example 27 * 8 = 216 for
// RedundantRows. This is only practical for very small programmes. An empty result means that no
// feasible candidate was found.
Vec EnumerateActiveSets(const LinearQp& q, double* best_f) {
  const ConstrainedProblem& p = q.constraints;
  const int n = p.n;
  const int rows = static_cast<int>(p.rows.size());
  const int inequalities = rows - p.equalityRows;
  int bound_codes = 1;
  for (int i = 0; i < n; ++i) bound_codes *= 3;
  Vec best;
  *best_f = DBL_MAX;
  for (int code = 0; code < bound_codes; ++code) {
    for (int mask = 0; mask < (1 << inequalities); ++mask) {
      // Active equations: e_i'x = bound, rows a'x = b.
      std::vector<Vec> normals;
      Vec values;
      int rest = code;
      bool usable = true;
      for (int i = 0; i < n; ++i) {
        const int kind = rest % 3;
        rest /= 3;
        if (kind == 0) continue;
        const auto k = static_cast<std::size_t>(i);
        // A missing bound is represented by an infinite-like value of size DBL_MAX, and an active
        // set that would hold a parameter there is discarded below.
        const double bound = kind == 1 ? (p.lower.empty() ? -DBL_MAX : p.lower[k])
                                       : (p.upper.empty() ? DBL_MAX : p.upper[k]);
        if (std::fabs(bound) >= DBL_MAX) usable = false;
        Vec e(static_cast<std::size_t>(n), 0.0);
        e[k] = 1.0;
        normals.push_back(e);
        values.push_back(bound);
      }
      if (!usable) continue;
      for (int r = 0; r < rows; ++r) {
        // Bit 0 of the mask belongs to the first inequality, not to row 0, and equalities are
        // taken whatever the mask says. With three inequalities and no equality, mask 5 activates
        // rows 0 and 2.
        if (r >= p.equalityRows && ((mask >> (r - p.equalityRows)) & 1) == 0) continue;
        normals.push_back(p.rows[static_cast<std::size_t>(r)]);
        values.push_back(p.rhs[static_cast<std::size_t>(r)]);
      }
      const int m = static_cast<int>(normals.size());
      // More than n normals in n dimensions are linearly dependent, which would make the KKT
      // matrix singular.
      if (m > n) continue;
      // KKT: [H A'; A 0] [x; -lambda] = [-c; b], packed symmetric.
      const int size = n + m;
      Vec kkt;
      // Appends the lower triangle row by row: H for a < n, then the active normals under it. The
      // remaining block, where both indexes are at least n, stays zero.
      for (int a = 0; a < size; ++a) {
        for (int b = 0; b <= a; ++b) {
          double v = 0.0;
          if (a < n) {
            v = q.hessian[PackedIndex(a, b)];
          } else if (b < n) {
            v = normals[static_cast<std::size_t>(a - n)][static_cast<std::size_t>(b)];
          }
          kkt.push_back(v);
        }
      }
      Vec rhs;
      for (int i = 0; i < n; ++i) rhs.push_back(-q.c[static_cast<std::size_t>(i)]);
      for (double v : values) rhs.push_back(v);
      // For OneInequalityActive with its row active, the system gives x = (1, 1) and -lambda = -1,
      // hence f = -3.
      const Vec solution = test::LapackSolve(kkt, size, rhs);
      // Only the first n entries are the point; the multipliers behind them are ignored. Their
      // signs need no check, because any feasible candidate is an upper limit for the minimum and
      // the lowest value wins.
      Vec x(solution.begin(), solution.begin() + n);
      bool finite = true;
      for (double v : x) finite = finite && std::isfinite(v);
      // Dropping unusable solutions loses nothing when rows repeat: with two equal rows both
      // active the system is singular, but the set holding just one of them describes the same
      // point.
      if (!finite || !Feasible(q, x, 1e-9)) continue;
      const double f = Objective(q, x.data());
      if (f < *best_f) {
        *best_f = f;
        best = x;
      }
    }
  }
  return best;
}

struct LinearQpRun {
  // The fixture builds its context from the constraints first. Assigning the start vector may
  // reallocate s.x, so ctx.x is pointed at it again right afterwards.
  explicit LinearQpRun(const LinearQp& q) : problem(q), s(q.constraints, 16) {
    s.x = q.start;
    s.ctx.x = s.x;
    s.ctx.convergenceCounters = &counters;
    pivots.assign(static_cast<std::size_t>(q.constraints.n), 0);
    s.ctx.pivotOrder = pivots;
    s.ctx.absGConv = 1e-6;
    s.ctx.minIter = 2;
    s.ctx.maxIter = 500;
    s.ctx.maxFunc = 1000;
    s.ctx.gConv = 1e-8;
    s.ctx.derivativeLevel = 4;
    s.ctx.activeSetOperations = &GeneralActiveSetOperations();
    s.ctx.hooks = &monitor;
    // As the callbacks capture this and the context holds addresses of members, the object must
    // not be copied or moved after construction.
    s.slots.objective = [this](OptimizerContext& c) {
      const LinearQpRun& self = *this;
      c.evalError = 0;
      ++c.funcCallCount;
      c.f = Objective(self.problem, c.x.data());
      return 0;
    };
    s.slots.gradient = [this](OptimizerContext& c) {
      const LinearQpRun& self = *this;
      c.evalError = 0;
      ++c.gradCallCount;
      for (int i = 0; i < c.paramCount; ++i) {
        c.gradient[i] = self.problem.c[static_cast<std::size_t>(i)];
        for (int j = 0; j < c.paramCount; ++j)
          c.gradient[i] += self.problem.hessian[PackedIndex(i, j)] * c.x[j];
      }
      return 0;
    };
    // Fills the Hessian and then runs the gradient slot, so both belong to the same x and
    // gradCallCount rises as well.
    s.slots.hessian = [this](OptimizerContext& c) {
      const LinearQpRun& self = *this;
      c.evalError = 0;
      for (std::size_t k = 0; k < self.problem.hessian.size(); ++k)
        c.packedHessian[k] = self.problem.hessian[k];
      return self.s.slots.gradient(c);
    };
    // The fixture's row routine reads the dense rows; point them at the
    // fixture's own.
    s.ctx.linearRows = s.dense_rows;
  }
  // s has to precede monitor, which is constructed from s.ctx; members are initialised in the
  // order of declaration.
  LinearQp problem;
  ActiveSetContext s;
  ConvergenceCounters counters;
  StandardIterationHooks monitor{s.ctx, s.ctx.Tables()};
  std::vector<std::int32_t> pivots;
};

class QpLinearConstraints : public ::testing::TestWithParam<LinearQp> {};

// The enumeration supplies the reference, so no expected point is written into the table. The
// solver is given the general operations explicitly, as the programmes here have linear rows
// beside the bounds.
TEST_P(QpLinearConstraints, ReachesTheEnumeratedMinimum) {
  const LinearQp& q = GetParam();
  double expected_f = 0.0;
  const Vec expected = EnumerateActiveSets(q, &expected_f);
  ASSERT_FALSE(expected.empty());
  LinearQpRun run(q);
  const int result = SolveQpActiveSet(run.s.ctx, run.s.ctx.Stopping(), GeneralActiveSetOperations());
  EXPECT_GT(result, 0) << "a convergence code after " << run.s.ctx.iterationCount << " iterations";
  EXPECT_LT(result, termination::kRestart);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(run.s.x[i], expected[i], 1e-6) << "x" << i;
  EXPECT_NEAR(run.s.ctx.f, expected_f, 1e-8);
  // Looser than the 1e-9 used for candidates, since the iterate comes from an iteration with
  // stopping tolerances rather than from one direct solve.
  EXPECT_TRUE(Feasible(q, run.s.x, 1e-7));
}

// The equality rows must come first in rows, because only their count is passed on. Leaving out
// lower and upper gives a programme without bounds.
ConstrainedProblem Rows(int n, std::vector<Vec> rows, Vec rhs, int equalities, Vec lower = {},
                        Vec upper = {}) {
  ConstrainedProblem p;
  p.n = n;
  p.rows = std::move(rows);
  p.rhs = std::move(rhs);
  p.equalityRows = equalities;
  p.lower = std::move(lower);
  p.upper = std::move(upper);
  return p;
}

// VertexOfTwoRows ends at (4/3, 4/3), where both rows hold as equations. ReleaseFromAStartVertex
// begins at (0, 0) with three constraints active in two dimensions and must leave all of them for
// (1/3, 1/3). InfeasibleStartMadeFeasible violates both rows at its start: -3 against 2 and 0
// against 0.5. In RedundantRows the three rows all state x1 + x2 + x3 <= 1, so they become active
// together and the solver has to cope with dependent normals.
INSTANTIATE_TEST_SUITE_P(
    Programmes, QpLinearConstraints,
    ::testing::Values(
        // min |x - (2, 2)|^2 / 2 subject to x1 + x2 <= 2 (as -x1 - x2 >= -2).
        LinearQp{"OneInequalityActive", {1, 0, 1}, {-2, -2}, Rows(2, {{-1, -1}}, {-2}, 0), {0, 0}},
        LinearQp{"EqualityPlane", {2, 0.5, 1, 0, 0, 1}, {-1, 0, 3}, Rows(3, {{1, 2, 3}}, {1}, 1), {-4, 1, 1}},
        LinearQp{"EqualityAndBounds",
                 {1, 0, 1, 0, 0, 1},
                 {-3, 1, -2},
                 Rows(3, {{1, 1, 1}}, {1}, 1, {0, 0, 0}, {1, 1, 1}),
                 {0.2, 0.3, 0.5}},
        LinearQp{"VertexOfTwoRows",
                 {1, 0, 1},
                 {-5, -5},
                 Rows(2, {{-1, -2}, {-2, -1}}, {-4, -4}, 0, {0, 0}, {10, 10}),
                 {0.1, 0.1}},
        LinearQp{"ReleaseFromAStartVertex",
                 {2, 1, 2},
                 {-1, -1},
                 Rows(2, {{1, 1}}, {0}, 0, {0, 0}, {5, 5}),
                 {0, 0}},
        LinearQp{"InfeasibleStartMadeFeasible",
                 {1, 0, 1, 0, 0, 1},
                 {1, 1, 1},
                 Rows(3, {{1, 1, 1}, {1, -1, 0}}, {2, 0.5}, 0, {-1, -1, -1}, {3, 3, 3}),
                 {-1, -1, -1}},
        LinearQp{"RedundantRows",
                 {1, 0.2, 1, 0, 0.2, 1},
                 {-2, -2, -2},
                 Rows(3, {{-1, -1, -1}, {-1, -1, -1}, {-2, -2, -2}}, {-1, -1, -2}, 0, {0, 0, 0}, {4, 4, 4}),
                 {0.1, 0.1, 0.1}}));

}  // namespace
}  // namespace kestrel::optimizer
