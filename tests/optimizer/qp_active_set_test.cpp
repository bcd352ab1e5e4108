// The QP active-set iteration on small bound-constrained quadratic
// programmes, checked against the solution found in the test by enumerating
// every active set: each parameter free, at its lower or at its upper bound;
// the free part solves its stationarity equations; the best feasible
// candidate is the global minimum of the box QP.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "optimizer/context/optimizer_context.h"
#include "optimizer/framework/iteration_monitor.h"
#include "optimizer/numerics/packed_kernels.h"
#include "optimizer/numerics/qp_active_set.h"
#include "tests/optimizer/context_slots.h"
#include "tests/optimizer/function_hooks.h"
#include "tests/optimizer/linear_algebra_oracle.h"

namespace kestrel::optimizer {
namespace {

using Vec = std::vector<double>;

// A box programme: minimise c'x + x'Hx / 2 with lower <= x <= upper. The Hessian holds the lower
// triangle row by row, so {4, 1, 3} stands for [[4, 1], [1, 3]].
struct QpCase {
  const char* name;
  Vec hessian;  // packed
  Vec c;
  Vec lower, upper;
  Vec start;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// raw bytes of the struct.
void PrintTo(const QpCase& q, std::ostream* os) { *os << q.name; }

// The inner loop runs over the full square, so each off-diagonal element counts twice and the
// factor 0.5 applies to the whole form. For H = {4, 1, 3}, c = (-1, -2) and x = (1, 1) this gives
// -3 + 4.5 = 1.5.
double Objective(const QpCase& q, const Vec& x) {
  const int n = static_cast<int>(x.size());
  double f = 0.0;
  for (int i = 0; i < n; ++i) {
    f += q.c[i] * x[i];
    for (int j = 0; j < n; ++j) f += 0.5 * x[i] * q.hessian[PackedIndex(i, j)] * x[j];
  }
  return f;
}

// The global minimum over all active sets (3^n candidates).
Vec EnumerateActiveSets(const QpCase& q, double* best_f) {
  // If no candidate is feasible, the result stays empty and the value stays DBL_MAX; the caller
  // has to check for that before it indexes the result.
  const int n = static_cast<int>(q.c.size());
  Vec best;
  *best_f = DBL_MAX;
  int total = 1;
  for (int i = 0; i < n; ++i) total *= 3;
  // The base-3 digits of the code, lowest first, give the state of each parameter. With n = 2,
  // code 5 = 2 + 1 * 3 puts x[0] at its upper and x[1] at its lower bound.
  for (int code = 0; code < total; ++code) {
    std::vector<int> kind(n);
    int rest = code;
    for (int i = 0; i < n; ++i) {
      kind[i] = rest % 3;  // 0 free, 1 lower, 2 upper
      rest /= 3;
    }
    Vec x(n, 0.0);
    std::vector<int> free;
    for (int i = 0; i < n; ++i) {
      if (kind[i] == 1) x[i] = q.lower[i];
      if (kind[i] == 2) x[i] = q.upper[i];
      if (kind[i] == 0) free.push_back(i);
    }
    const int nf = static_cast<int>(free.size());
    if (nf > 0) {
      Vec h_ff;
      Vec rhs(nf);
      // Builds H_FF x_F = -c_F - H_FB x_B, where F are the free and B the fixed parameters. In
      // OneBoundActive with x[0] fixed at 2, the row for x[1] is 2 x[1] = 2, so x[1] = 1 and f =
      // -9.
      for (int a = 0; a < nf; ++a) {
        // The free indexes ascend and b runs up to a, so appending in this order yields the packed
        // lower triangle of the submatrix.
        for (int b = 0; b <= a; ++b) h_ff.push_back(q.hessian[PackedIndex(free[a], free[b])]);
        rhs[a] = -q.c[free[a]];
        for (int j = 0; j < n; ++j) {
          if (kind[j] != 0) rhs[a] -= q.hessian[PackedIndex(free[a], j)] * x[j];
        }
      }
      const Vec solution = test::LapackSolve(h_ff, nf, rhs);
      // A solve that yields infinities or NaNs gives no usable point, so that active set is passed
      // over.
      bool finite = true;
      for (double v : solution) finite = finite && std::isfinite(v);
      if (!finite) continue;
      for (int a = 0; a < nf; ++a) x[free[a]] = solution[a];
    }
    // The small slack keeps candidates whose free part lands on a bound up to rounding.
    bool feasible = true;
    for (int i = 0; i < n; ++i)
      feasible = feasible && x[i] >= q.lower[i] - 1e-12 && x[i] <= q.upper[i] + 1e-12;
    if (!feasible) continue;
    const double f = Objective(q, x);
    if (f < *best_f) {
      *best_f = f;
      best = x;
    }
  }
  return best;
}

// A context over the QP with the iteration monitor as its hook, set as the
// SQP driver sets its subproblem.
struct QpRun {
  // The vectors are filled to their final size before the context is pointed at them. The context
  // works on this storage, which is why the tests can read the solution from x; resizing a vector
  // later would leave the context with a dangling view.
  explicit QpRun(const QpCase& q) : problem(q) {
    const int n = static_cast<int>(q.c.size());
    const auto un = static_cast<std::size_t>(n);
    x = q.start;
    lower = q.lower;
    upper = q.upper;
    for (Vec* v : {&saved, &g, &g_saved, &d, &d_copy, &diff, &reduced_gradient, &row}) v->assign(un, 0.0);
    rotation.assign(2 * un, 0.0);
    hessian.assign(PackedSize(n), 0.0);
    factor.assign(PackedSize(n), 0.0);
    state.assign(un, 0);
    order.assign(un, 0);
    pivots.assign(un, 0);
    ctx.paramCount = n;
    ctx.packedCount = static_cast<int>(PackedSize(n));
    ctx.x = x;
    ctx.xSaved = saved;
    ctx.gradient = g;
    ctx.gradientSaved = g_saved;
    ctx.direction = d;
    ctx.reducedDirection = d_copy;
    ctx.diffVector = diff;
    ctx.reducedGradient = reduced_gradient;
    ctx.rowWork = row;
    ctx.rotationWork = rotation;
    ctx.packedHessian = hessian;
    ctx.packedWork = factor;
    ctx.lowerBounds = lower;
    ctx.upperBounds = upper;
    ctx.boundState = state;
    ctx.freeIndexList = order;
    ctx.pivotOrder = pivots;
    ctx.convergenceCounters = &counters;
    ctx.technique = 16;
    ctx.hasBounds = 1;
    ctx.absGConv = 1e-6;
    ctx.minIter = 2;
    ctx.maxIter = 500;
    ctx.maxFunc = 1000;
    ctx.gConv = 1e-8;
    ctx.hooks = &monitor;
    // The three callbacks capture this, and the context points into the members, so a QpRun must
    // stay where it was built and not be copied or moved. Objective takes its dimension from the
    // vector length, hence the copy of exactly paramCount entries.
    slots.objective = [this](OptimizerContext& c) {
      const QpRun& self = *this;
      c.evalError = 0;
      ++c.funcCallCount;
      c.f = Objective(self.problem, Vec(c.x.begin(), c.x.begin() + c.paramCount));
      return 0;
    };
    slots.gradient = [this](OptimizerContext& c) {
      const QpRun& self = *this;
      c.evalError = 0;
      ++c.gradCallCount;
      for (int i = 0; i < c.paramCount; ++i) {
        c.gradient[i] = self.problem.c[i];
        for (int j = 0; j < c.paramCount; ++j)
          c.gradient[i] += self.problem.hessian[PackedIndex(i, j)] * c.x[j];
      }
      return 0;
    };
    // Evaluating the Hessian also refreshes the gradient at the same x through the gradient slot,
    // so it counts as a gradient call too.
    slots.hessian = [this](OptimizerContext& c) {
      const QpRun& self = *this;
      c.evalError = 0;
      for (std::size_t p = 0; p < self.problem.hessian.size(); ++p)
        c.packedHessian[p] = self.problem.hessian[p];
      return self.slots.gradient(c);
    };
  }
  // The problem is held by value, so the callbacks do not depend on the caller's object. ctx must
  // be declared before monitor and slots: members are initialised in declaration order, and both
  // are constructed from ctx.
  QpCase problem;
  OptimizerContext ctx;
  StandardIterationHooks monitor{ctx, ctx.Tables()};
  ContextSlots slots{ctx};
  ConvergenceCounters counters;
  Vec x, lower, upper, saved, g, g_saved, d, d_copy, diff, reduced_gradient, row, rotation, hessian, factor;
  std::vector<std::int32_t> state, order, pivots;
};

class QpActiveSet : public ::testing::TestWithParam<QpCase> {};

TEST_P(QpActiveSet, ReachesTheEnumeratedMinimum) {
  const QpCase& q = GetParam();
  double expected_f = 0.0;
  const Vec expected = EnumerateActiveSets(q, &expected_f);
  ASSERT_FALSE(expected.empty());
  QpRun run(q);
  const int result = SolveQpActiveSet(run.ctx, run.ctx.Stopping());
  // A positive code below kRestart is what counts as convergence here. Zero, negative codes and
  // kRestart or above fail the test.
  EXPECT_GT(result, 0) << "a convergence code; x = (" << run.x[0] << ", " << run.x[1] << ") iterations "
                       << run.ctx.iterationCount;
  EXPECT_LT(result, termination::kRestart);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(run.x[i], expected[i], 1e-6) << "x" << i;
  EXPECT_NEAR(run.ctx.f, expected_f, 1e-9);
  // The bounds are checked without tolerance: the iterate itself must lie in the box, even though
  // its distance from the reference may be 1e-6.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_GE(run.x[i], q.lower[i]);
    EXPECT_LE(run.x[i], q.upper[i]);
  }
}

// ReleaseFromStartBound starts with both parameters at their lower bounds, where the gradient is
// (1, -1): only x[1] may leave, and it ends at 1. StartOutsideBoxIsProjected is the programme of
// OneBoundActive started from (-3, 7), so both must end at (2, 1).
INSTANTIATE_TEST_SUITE_P(
    Box, QpActiveSet,
    ::testing::Values(QpCase{"InteriorMinimum", {4, 1, 3}, {-1, -2}, {-10, -10}, {10, 10}, {5, -5}},
                      QpCase{"OneBoundActive", {2, 0, 2}, {-6, -2}, {0, 0}, {2, 2}, {0.5, 0.5}},
                      QpCase{"CornerSolution", {2, 0.5, 2}, {-10, -10}, {0, 0}, {1, 1}, {0.2, 0.7}},
                      QpCase{"ReleaseFromStartBound", {1, 0, 1}, {1, -1}, {0, 0}, {5, 5}, {0, 0}},
                      QpCase{"CoupledThreeParameters",
                             {4, 1, 3, 0.5, 0.2, 2},
                             {-8, 3, -5},
                             {0, -1, 0},
                             {1, 2, 1.5},
                             {0.5, 0.5, 0.5}},
                      QpCase{"StartOutsideBoxIsProjected", {2, 0, 2}, {-6, -2}, {0, 0}, {2, 2}, {-3, 7}}),
    [](const ::testing::TestParamInfo<QpCase>& param_info) { return std::string(param_info.param.name); });

// The start has to be off x2 = 0, where the derivative in x2 vanishes and nothing favours either
// corner. At 0.1 that derivative is -0.1, so descent raises x2 until its bound stops it.
TEST(QpActiveSetIndefinite, RidgeLetsTheIterationReachABoxCorner) {
  // f = x1^2/2 - x2^2/2 - x1 on [-1, 1]^2: the minimum -1 lies at (1, +-1);
  // from x2 = 0.1 the descent goes to +1.
  const QpCase q{"Indefinite", {1, 0, -1}, {-1, 0}, {-1, -1}, {1, 1}, {0, 0.1}};
  QpRun run(q);
  const int result = SolveQpActiveSet(run.ctx, run.ctx.Stopping());
  EXPECT_GT(result, 0);
  EXPECT_NEAR(run.x[0], 1.0, 1e-6);
  EXPECT_NEAR(run.x[1], 1.0, 1e-12);
  EXPECT_NEAR(run.ctx.f, -1.0, 1e-9);
}

// Equal lower and upper bounds leave nothing to move. The hook lets the first call pass with 0 and
// answers the second, which arrives with code 1, with 77; that nonzero answer must become the
// result of the solver.
TEST(QpActiveSetEdge, AllParametersFixedCallsHookTwice) {
  const QpCase q{"Fixed", {2, 0, 2}, {-6, -2}, {1, 1}, {1, 1}, {1, 1}};
  QpRun run(q);
  std::vector<int> codes;
  FunctionHooks hooks([&codes](const IterationParts&, int code) {
    codes.push_back(code);
    return code == hook::kBeforeFirstIteration ? 0 : 77;
  });
  // Replaces the monitor installed by the constructor; hooks must outlive the solve because the
  // context keeps only its address.
  run.ctx.hooks = &hooks;
  EXPECT_EQ(SolveQpActiveSet(run.ctx, run.ctx.Stopping()), 77);
  EXPECT_EQ(codes, (std::vector<int>{hook::kBeforeFirstIteration, 1}));
}

}  // namespace
}  // namespace kestrel::optimizer
