/*
 * Builds small minimisation problems as bundles of closures and runs one of them behind an
 * OptimizerContext. A factory fills in value, gradient, packed Hessian and start; Harness takes
 * the bundle over, sizes its own vectors from n, points the context at them and installs objective
 * and gradient slots that read the context's current x. Results go back through the context, and
 * the closures, the vectors and the tests share that storage. The problem's Hessian is not wired
 * to a slot, so a test installs its own or asks for differences.
 */
#pragma once
// Standard unconstrained test functions with analytic gradients and Hessians
// (More, Garbow and Hillstrom, "Testing unconstrained optimization
// software", ACM TOMS 7 (1981): Rosenbrock, Wood, Powell singular, helical
// valley), and a harness that exposes one of them through the optimiser's
// context and routine slots.
#include <cmath>
#include <cstddef>
#include <functional>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "optimizer/context/optimizer_context.h"
#include "optimizer/numerics/packed_kernels.h"
#include "tests/optimizer/context_slots.h"

namespace kestrel::optimizer::test {

using Vec = std::vector<double>;

// The closures take bare pointers and check no lengths: x and the gradient need n entries, the
// Hessian n(n+1)/2.
struct TestProblem {
  std::string name;
  int n = 0;
  std::function<double(const double*)> f;
  std::function<void(const double*, double*)> gradient;
  // Lower triangle row by row, (0,0), (1,0), (1,1), (2,0) and so on. Each factory's closure writes
  // every entry, so the caller need not clear the buffer.
  std::function<void(const double*, double*)> hessian;  // packed
  Vec start;
};

inline TestProblem Rosenbrock() {
  TestProblem p{"Rosenbrock", 2, {}, {}, {}, {-1.2, 1.0}};
  // At the start x1 - x0^2 = 1 - 1.44 = -0.44, so f = 19.36 + 4.84 = 24.2; the minimum is 0 at (1,
  // 1).
  p.f = [](const double* x) { return 100 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1 - x[0], 2); };
  p.gradient = [](const double* x, double* g) {
    g[0] = -400 * x[0] * (x[1] - x[0] * x[0]) - 2 * (1 - x[0]);
    g[1] = 200 * (x[1] - x[0] * x[0]);
  };
  p.hessian = [](const double* x, double* h) {
    h[0] = 1200 * x[0] * x[0] - 400 * x[1] + 2;
    h[1] = -400 * x[0];
    h[2] = 200;
  };
  return p;
}

inline TestProblem Wood() {
  TestProblem p{"Wood", 4, {}, {}, {}, {-3, -1, -3, -1}};
  // At the start both curved terms have residual -1 - 9 = -10, giving f = 10000 + 16 + 9000 + 16 +
  // 80.8 + 79.2 = 19192.
  p.f = [](const double* x) {
    return 100 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1 - x[0], 2) +
           90 * std::pow(x[3] - x[2] * x[2], 2) + std::pow(1 - x[2], 2) +
           10.1 * (std::pow(x[1] - 1, 2) + std::pow(x[3] - 1, 2)) + 19.8 * (x[1] - 1) * (x[3] - 1);
  };
  p.gradient = [](const double* x, double* g) {
    const double a = x[1] - x[0] * x[0];
    const double b = x[3] - x[2] * x[2];
    g[0] = -400 * x[0] * a - 2 * (1 - x[0]);
    g[1] = 200 * a + 20.2 * (x[1] - 1) + 19.8 * (x[3] - 1);
    g[2] = -360 * x[2] * b - 2 * (1 - x[2]);
    g[3] = 180 * b + 20.2 * (x[3] - 1) + 19.8 * (x[1] - 1);
  };
  p.hessian = [](const double* x, double* h) {
    // Only seven of the ten entries are assigned below; (2,0), (2,1) and (3,0) are zero and would
    // otherwise keep whatever the buffer held.
    for (int k = 0; k < 10; ++k) h[k] = 0.0;
    h[PackedIndex(0, 0)] = 1200 * x[0] * x[0] - 400 * x[1] + 2;
    h[PackedIndex(1, 0)] = -400 * x[0];
    // 200 from the curved term plus 2 * 10.1 from the (x1 - 1)^2 term; (3,3) is 180 + 20.2 in the
    // same way.
    h[PackedIndex(1, 1)] = 220.2;
    h[PackedIndex(3, 1)] = 19.8;
    h[PackedIndex(2, 2)] = 1080 * x[2] * x[2] - 360 * x[3] + 2;
    h[PackedIndex(3, 2)] = -360 * x[2];
    h[PackedIndex(3, 3)] = 200.2;
  };
  return p;
}

inline TestProblem PowellSingular() {
  TestProblem p{"PowellSingular", 4, {}, {}, {}, {3, -1, 0, 1}};
  p.f = [](const double* x) {
    return std::pow(x[0] + 10 * x[1], 2) + 5 * std::pow(x[2] - x[3], 2) + std::pow(x[1] - 2 * x[2], 4) +
           10 * std::pow(x[0] - x[3], 4);
  };
  p.gradient = [](const double* x, double* g) {
    const double a = x[0] + 10 * x[1], q = x[2] - x[3], r = x[1] - 2 * x[2], s = x[0] - x[3];
    g[0] = 2 * a + 40 * s * s * s;
    g[1] = 20 * a + 4 * r * r * r;
    g[2] = 10 * q - 8 * r * r * r;
    g[3] = -10 * q - 40 * s * s * s;
  };
  p.hessian = [](const double* x, double* h) {
    const double r = x[1] - 2 * x[2], s = x[0] - x[3];
    // At the minimum, the origin, r = s = 0 and the matrix splits into [2 20; 20 200] and [10 -10;
    // -10 10], both with determinant 0. That singular Hessian is what makes the problem hard for
    // Newton-type steps.
    h[PackedIndex(0, 0)] = 2 + 120 * s * s;
    h[PackedIndex(1, 0)] = 20;
    h[PackedIndex(1, 1)] = 200 + 12 * r * r;
    h[PackedIndex(2, 0)] = 0;
    h[PackedIndex(2, 1)] = -24 * r * r;
    h[PackedIndex(2, 2)] = 10 + 48 * r * r;
    h[PackedIndex(3, 0)] = -120 * s * s;
    h[PackedIndex(3, 1)] = 0;
    h[PackedIndex(3, 2)] = -10;
    h[PackedIndex(3, 3)] = 10 + 120 * s * s;
  };
  return p;
}

// theta = atan(x2/x1) / 2pi, plus 1/2 when x1 < 0.
inline TestProblem HelicalValley() {
  TestProblem p{"HelicalValley", 3, {}, {}, {}, {-1, 0, 0}};
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  // The added half turn keeps theta continuous across x0 = 0 when x1 > 0: both sides tend to 0.25.
  // For x1 < 0 it jumps between 0.75 and -0.25, and at x0 = x1 = 0 the quotient is NaN.
  auto theta = [](const double* x) {
    const double t = std::atan(x[1] / x[0]) / kTwoPi;
    return x[0] < 0 ? t + 0.5 : t;
  };
  // theta is captured by value because the local closure is gone once the factory returns. At the
  // start theta = 0.5 and r = 1, so f = 100 * 25 = 2500.
  p.f = [theta](const double* x) {
    const double r = std::hypot(x[0], x[1]);
    return 100 * (std::pow(x[2] - 10 * theta(x), 2) + std::pow(r - 1, 2)) + x[2] * x[2];
  };
  p.gradient = [theta](const double* x, double* g) {
    const double r2 = x[0] * x[0] + x[1] * x[1], r = std::sqrt(r2);
    const double u = x[2] - 10 * theta(x), v = r - 1;
    // Partial derivatives of theta. The half turn is a constant, so one formula serves both signs
    // of x0; r2 must not be zero.
    const double t1 = -x[1] / (kTwoPi * r2), t2 = x[0] / (kTwoPi * r2);
    g[0] = 200 * u * (-10 * t1) + 200 * v * x[0] / r;
    g[1] = 200 * u * (-10 * t2) + 200 * v * x[1] / r;
    g[2] = 200 * u + 2 * x[2];
  };
  p.hessian = [theta](const double* x, double* h) {
    const double x1 = x[0], x2 = x[1];
    const double r2 = x1 * x1 + x2 * x2, r = std::sqrt(r2), r4 = r2 * r2, r3 = r2 * r;
    const double u = x[2] - 10 * theta(x), v = r - 1;
    const double t1 = -x2 / (kTwoPi * r2), t2 = x1 / (kTwoPi * r2);
    // Second derivatives of theta; it is harmonic in (x0, x1), hence t22 = -t11.
    const double t11 = x1 * x2 / (std::numbers::pi * r4), t22 = -t11;
    const double t12 = (x2 * x2 - x1 * x1) / (kTwoPi * r4);
    const double u1 = -10 * t1, u2 = -10 * t2;
    const double v1 = x1 / r, v2 = x2 / r;
    const double v11 = x2 * x2 / r3, v22 = x1 * x1 / r3, v12 = -x1 * x2 / r3;
    // For 100 (u^2 + v^2) each entry is 200 (u_i u_j + u u_ij) + 200 (v_i v_j + v v_ij), with u_ij
    // = -10 t_ij.
    h[PackedIndex(0, 0)] = 200 * (u1 * u1 + u * (-10 * t11)) + 200 * (v1 * v1 + v * v11);
    h[PackedIndex(1, 0)] = 200 * (u1 * u2 + u * (-10 * t12)) + 200 * (v1 * v2 + v * v12);
    h[PackedIndex(1, 1)] = 200 * (u2 * u2 + u * (-10 * t22)) + 200 * (v2 * v2 + v * v22);
    h[PackedIndex(2, 0)] = 200 * u1;
    h[PackedIndex(2, 1)] = 200 * u2;
    h[PackedIndex(2, 2)] = 202;
  };
  return p;
}

// f = x'Ax/2 + b'x with a fixed symmetric A.
inline TestProblem Quadratic() {
  TestProblem p{"Quadratic", 3, {}, {}, {}, {0.5, -1.5, 2.0}};
  // Static, so that the captureless closures can still read the arrays after the factory has
  // returned.
  static const double a[] = {4, 1, 3, -2, 0.5, 5};
  static const double b[] = {1, -2, 0.5};
  p.f = [](const double* x) {
    double s = 0.0;
    for (int i = 0; i < 3; ++i) {
      s += b[i] * x[i];
      // The loops cover the full square, so this relies on PackedIndex giving (i, j) and (j, i)
      // the same entry. At the start f = 19.25 / 2 + 4.5 = 14.125.
      for (int j = 0; j < 3; ++j) s += 0.5 * x[i] * a[PackedIndex(i, j)] * x[j];
    }
    return s;
  };
  p.gradient = [](const double* x, double* g) {
    for (int i = 0; i < 3; ++i) {
      g[i] = b[i];
      for (int j = 0; j < 3; ++j) g[i] += a[PackedIndex(i, j)] * x[j];
    }
  };
  p.hessian = [](const double*, double* h) {
    for (int k = 0; k < 6; ++k) h[k] = a[k];
  };
  return p;
}

// Owns the storage of a context over one test problem and installs slots
// that evaluate it; `fails` marks points where an evaluation fails.
class Harness {
 public:
  // A copy would leave the slots' captured this, and the context's views, pointing into the
  // original object.
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;
  explicit Harness(TestProblem problem) : problem_(std::move(problem)) {
    // Read from the member: the parameter has been moved from and its start vector may be empty.
    const int n = problem_.n;
    const auto un = static_cast<std::size_t>(n);
    x_ = problem_.start;
    // The second half is zero-filled space behind the n parameters; X() returns just the first
    // half.
    x_.resize(2 * un);
    saved_.assign(un, 0.0);
    gradient_.assign(un, 0.0);
    diff_.assign(un, 0.0);
    hessian_.assign(PackedSize(n), 0.0);
    function_values_.assign(2, 0.0);
    fd_work_.assign(un + 2, 0.0);
    lower_.assign(un, kNoLowerBound);
    upper_.assign(un, kNoUpperBound);
    bound_state_.assign(un, bound_state::kFree);
    ctx.paramCount = n;
    ctx.packedCount = static_cast<int>(PackedSize(n));
    ctx.functionCount = 1;
    ctx.scalarObjective = 1;
    // The context views these vectors without owning them, so all sizing comes first; a later
    // reallocation would leave a view dangling.
    ctx.x = x_;
    ctx.xSaved = saved_;
    ctx.gradient = gradient_;
    ctx.diffVector = diff_;
    ctx.packedHessian = hessian_;
    ctx.functionValues = function_values_;
    ctx.fdWork = fd_work_;
    ctx.lowerBounds = lower_;
    ctx.upperBounds = upper_;
    ctx.boundState = bound_state_;
    slots.objective = [this](OptimizerContext& c) { return Objective(c); };
    slots.gradient = [this](OptimizerContext& c) { return Gradient(c); };
    ctx.fdCode = 1;
  }

  // Evaluates f at x so that ctx.f holds the value at the point.
  void EvaluateAtStart() {
    // Calls the closure directly, so objective_calls does not change and `fails` is not consulted.
    ctx.f = problem_.f(ctx.x.data());
    function_values_[0] = ctx.f;
  }

  Vec X() const { return Vec(x_.begin(), x_.begin() + problem_.n); }
  const TestProblem& problem() const { return problem_; }
  // i must lie in 0..n-1. The other parameters keep the no-bound values from the constructor, and
  // bound_state_ is left as it was.
  void SetBounds(int i, double lo, double hi) {
    ctx.hasBounds = 1;
    lower_[i] = lo;
    upper_[i] = hi;
  }

  OptimizerContext ctx;
  // Declared after ctx because its initialiser binds to ctx.
  ContextSlots slots{ctx};
  std::function<bool(const double*)> fails;  // true: the evaluation at x fails
  int objective_calls = 0;
  int gradient_calls = 0;

 private:
  int Objective(OptimizerContext& c) {
    Harness& h = *this;
    ++h.objective_calls;
    c.evalError = 0;
    // The emptiness test comes first because calling an empty std::function throws. The call has
    // been counted already, and functionValues[0] keeps its previous value on failure.
    if (h.fails && h.fails(c.x.data())) {
      c.evalError = 1;
      c.f = DBL_MAX;
      return 1;
    }
    c.f = h.problem_.f(c.x.data());
    c.functionValues[0] = c.f;
    return 0;
  }
  int Gradient(OptimizerContext& c) {
    Harness& h = *this;
    ++h.gradient_calls;
    c.evalError = 0;
    // A failing point leaves the gradient vector as it was; the error flag and return code are the
    // signal.
    if (h.fails && h.fails(c.x.data())) {
      c.evalError = 1;
      return 1;
    }
    h.problem_.gradient(c.x.data(), c.gradient.data());
    return 0;
  }

  TestProblem problem_;
  Vec x_, saved_, gradient_, diff_, hessian_, function_values_, fd_work_, lower_, upper_;
  std::vector<std::int32_t> bound_state_;
};

}  // namespace kestrel::optimizer::test
