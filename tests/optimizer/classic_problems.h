#pragma once
// Classic test problems of nonlinear optimisation with their published
// optima, and a harness that runs one of them through the optimiser's
// context and routine slots.
//
// Sources:
//  - J. J. More, B. S. Garbow and K. E. Hillstrom, "Testing unconstrained
//    optimization software", ACM TOMS 7 (1981) 17-41: problems 1
//    (Rosenbrock), 2 (Freudenstein and Roth), 5 (Beale), 7 (helical
//    valley), 12 (Box three-dimensional, m = 10), 13 (Powell singular),
//    14 (Wood), with their standard starts.
//  - W. Hock and K. Schittkowski, "Test examples for nonlinear programming
//    codes", Lecture Notes in Economics and Mathematical Systems 187
//    (1981): problems 1, 3, 4, 5, 6, 7, 12, 21, 24, 28, 35, 36, 38, 43, 44,
//    71, 76 with
//    their standard starts.
// Where the sources give an optimum to a few digits only, the value here
// is the exact one (closed form), or the stationary point refined by Newton's
// method in 40-digit arithmetic (Freudenstein-Roth's local minimum; HS71's
// KKT point); the comment at each problem says which.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "optimizer/context/optimizer_context.h"
#include "optimizer/numerics/packed_kernels.h"

namespace kestrel::optimizer::test {

using Vec = std::vector<double>;
using ValueFn = double (*)(const double* x);
using VectorFn = void (*)(const double* x, double* out);

// One linear constraint a'x >= b, or a'x = b.
struct LinearConstraint {
  Vec a;
  double b = 0.0;
  bool equality = false;
};

// What the constraints of a problem need of a technique.
enum class ConstraintKind { kNone, kBounds, kLinear, kNonlinear };

struct ClassicProblem {
  std::string name;
  int n = 0;
  ValueFn f = nullptr;
  VectorFn gradient = nullptr;
  Vec start;
  Vec lower;  // empty: no bounds
  Vec upper;
  std::vector<LinearConstraint> rows;  // equalities first
  int nonlinearCount = 0;
  int nonlinearEqualities = 0;  // c_j(x) = 0 first, then c_j(x) >= 0
  VectorFn constraints = nullptr;
  VectorFn jacobian = nullptr;  // row j = gradient of c_j, stride n
  Vec solution;
  double optimum = 0.0;
  // Problems with a set of minimisers: true when x lies in it (each
  // coordinate within tol x max(1, |x*_i|)); null: x* = solution only.
  bool (*inSolutionSet)(const double* x, double tol) = nullptr;
  // The start for the techniques that release active bounds and rows by
  // their multipliers (quasi-Newton and trust region) when that rule leads
  // them from the standard start to another KKT point (the table of
  // release_order_test.cpp shows where); empty: the standard start.
  Vec activeSetStart;
  // Bound state at the solution per parameter (bound_state values) and the
  // multiplier of each active bound (the gradient component for a lower
  // bound, minus it for an upper one); empty for unbounded problems.
  std::vector<int> activeBounds;
  Vec boundMultipliers;
  // The linear rows active at the solution and their multipliers (gradient
  // = sum of multiplier x row over the active rows and bounds; by hand).
  std::vector<int> activeRows;
  Vec rowMultipliers;
  // Likewise the nonlinear constraints active at the solution.
  std::vector<int> activeNonlinear;
  Vec nonlinearMultipliers;

  ConstraintKind Kind() const {
    if (nonlinearCount > 0) return ConstraintKind::kNonlinear;
    if (!rows.empty()) return ConstraintKind::kLinear;
    if (!lower.empty()) return ConstraintKind::kBounds;
    return ConstraintKind::kNone;
  }
};

namespace classic {

inline double Sq(double v) { return v * v; }

inline ClassicProblem Rosenbrock() {
  ClassicProblem p;
  p.name = "Rosenbrock";
  p.n = 2;
  p.f = [](const double* x) { return 100 * Sq(x[1] - x[0] * x[0]) + Sq(1 - x[0]); };
  p.gradient = [](const double* x, double* g) {
    g[0] = -400 * x[0] * (x[1] - x[0] * x[0]) - 2 * (1 - x[0]);
    g[1] = 200 * (x[1] - x[0] * x[0]);
  };
  p.start = {-1.2, 1.0};
  p.solution = {1.0, 1.0};
  return p;
}

// x0^2 + (x1^2 - 1)^2 from (0.5, 0): a saddle at (0, 0), where the gradient
// vanishes with negative curvature along x1, and minima (0, +-1), f = 0.
inline ClassicProblem SaddleOnALine() {
  ClassicProblem p;
  p.name = "SaddleOnALine";
  p.n = 2;
  p.f = [](const double* x) { return x[0] * x[0] + Sq(x[1] * x[1] - 1.0); };
  p.gradient = [](const double* x, double* g) {
    g[0] = 2.0 * x[0];
    g[1] = 4.0 * x[1] * (x[1] * x[1] - 1.0);
  };
  p.start = {0.5, 0.0};
  return p;
}

// From the standard start the methods reach the local minimum f =
// 48.9842536792400212 at (11.4127789869020939, -0.896805253274476518)
// (MGH give 48.9842...; refined by Newton's method); the global minimum is 0
// at (5, 4).
inline ClassicProblem FreudensteinRoth() {
  ClassicProblem p;
  p.name = "FreudensteinRoth";
  p.n = 2;
  p.f = [](const double* x) {
    const double f1 = -13 + x[0] + ((5 - x[1]) * x[1] - 2) * x[1];
    const double f2 = -29 + x[0] + ((x[1] + 1) * x[1] - 14) * x[1];
    return f1 * f1 + f2 * f2;
  };
  p.gradient = [](const double* x, double* g) {
    const double f1 = -13 + x[0] + ((5 - x[1]) * x[1] - 2) * x[1];
    const double f2 = -29 + x[0] + ((x[1] + 1) * x[1] - 14) * x[1];
    g[0] = 2 * (f1 + f2);
    g[1] = 2 * (f1 * (-3 * x[1] * x[1] + 10 * x[1] - 2) + f2 * (3 * x[1] * x[1] + 2 * x[1] - 14));
  };
  p.start = {0.5, -2.0};
  p.solution = {11.4127789869020939, -0.896805253274476518};
  p.optimum = 48.9842536792400212;
  return p;
}

inline ClassicProblem Beale() {
  ClassicProblem p;
  p.name = "Beale";
  p.n = 2;
  p.f = [](const double* x) {
    static constexpr double y[] = {1.5, 2.25, 2.625};
    double s = 0.0;
    double power = 1.0;
    for (int i = 0; i < 3; ++i) {
      power *= x[1];
      s += Sq(y[i] - x[0] * (1 - power));
    }
    return s;
  };
  p.gradient = [](const double* x, double* g) {
    static constexpr double y[] = {1.5, 2.25, 2.625};
    g[0] = g[1] = 0.0;
    double power = 1.0;  // x2^(i-1)
    for (int i = 0; i < 3; ++i) {
      const double next = power * x[1];
      const double r = y[i] - x[0] * (1 - next);
      g[0] += 2 * r * -(1 - next);
      g[1] += 2 * r * x[0] * (i + 1) * power;
      power = next;
    }
  };
  p.start = {1.0, 1.0};
  p.solution = {3.0, 0.5};
  return p;
}

inline double HelicalTheta(const double* x) {
  const double t = std::atan(x[1] / x[0]) / (2.0 * std::numbers::pi);
  return x[0] < 0 ? t + 0.5 : t;
}

inline ClassicProblem HelicalValley() {
  ClassicProblem p;
  p.name = "HelicalValley";
  p.n = 3;
  p.f = [](const double* x) {
    const double r = std::hypot(x[0], x[1]);
    return 100 * (Sq(x[2] - 10 * HelicalTheta(x)) + Sq(r - 1)) + x[2] * x[2];
  };
  p.gradient = [](const double* x, double* g) {
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    const double r2 = x[0] * x[0] + x[1] * x[1];
    const double r = std::sqrt(r2);
    const double u = x[2] - 10 * HelicalTheta(x);
    const double v = r - 1;
    g[0] = 200 * u * (10 * x[1] / (kTwoPi * r2)) + 200 * v * x[0] / r;
    g[1] = 200 * u * (-10 * x[0] / (kTwoPi * r2)) + 200 * v * x[1] / r;
    g[2] = 200 * u + 2 * x[2];
  };
  p.start = {-1.0, 0.0, 0.0};
  p.solution = {1.0, 0.0, 0.0};
  return p;
}

// m = 10 residuals, t_i = 0.1 i.
inline ClassicProblem Box3D() {
  ClassicProblem p;
  p.name = "Box3D";
  p.n = 3;
  p.f = [](const double* x) {
    double s = 0.0;
    for (int i = 1; i <= 10; ++i) {
      const double t = 0.1 * i;
      s += Sq(std::exp(-t * x[0]) - std::exp(-t * x[1]) - x[2] * (std::exp(-t) - std::exp(-10 * t)));
    }
    return s;
  };
  p.gradient = [](const double* x, double* g) {
    g[0] = g[1] = g[2] = 0.0;
    for (int i = 1; i <= 10; ++i) {
      const double t = 0.1 * i;
      const double c = std::exp(-t) - std::exp(-10 * t);
      const double r = std::exp(-t * x[0]) - std::exp(-t * x[1]) - x[2] * c;
      g[0] += 2 * r * -t * std::exp(-t * x[0]);
      g[1] += 2 * r * t * std::exp(-t * x[1]);
      g[2] += 2 * r * -c;
    }
  };
  p.start = {0.0, 10.0, 20.0};
  p.solution = {1.0, 10.0, 1.0};
  // f = 0 at (1, 10, 1), at (10, 1, -1) and wherever x1 = x2 and x3 = 0.
  p.inSolutionSet = [](const double* x, double tol) {
    auto near = [tol](double v, double target) {
      return std::fabs(v - target) <= tol * std::max(1.0, std::fabs(target));
    };
    return (near(x[0], 1) && near(x[1], 10) && near(x[2], 1)) ||
           (near(x[0], 10) && near(x[1], 1) && near(x[2], -1)) || (near(x[0], x[1]) && near(x[2], 0));
  };
  return p;
}

inline ClassicProblem PowellSingular() {
  ClassicProblem p;
  p.name = "PowellSingular";
  p.n = 4;
  p.f = [](const double* x) {
    return Sq(x[0] + 10 * x[1]) + 5 * Sq(x[2] - x[3]) + std::pow(x[1] - 2 * x[2], 4) +
           10 * std::pow(x[0] - x[3], 4);
  };
  p.gradient = [](const double* x, double* g) {
    const double a = x[0] + 10 * x[1], q = x[2] - x[3], r = x[1] - 2 * x[2], s = x[0] - x[3];
    g[0] = 2 * a + 40 * s * s * s;
    g[1] = 20 * a + 4 * r * r * r;
    g[2] = 10 * q - 8 * r * r * r;
    g[3] = -10 * q - 40 * s * s * s;
  };
  p.start = {3.0, -1.0, 0.0, 1.0};
  p.solution = {0.0, 0.0, 0.0, 0.0};
  return p;
}

inline double WoodValue(const double* x) {
  return 100 * Sq(x[1] - x[0] * x[0]) + Sq(1 - x[0]) + 90 * Sq(x[3] - x[2] * x[2]) + Sq(1 - x[2]) +
         10.1 * (Sq(x[1] - 1) + Sq(x[3] - 1)) + 19.8 * (x[1] - 1) * (x[3] - 1);
}

inline void WoodGradient(const double* x, double* g) {
  const double a = x[1] - x[0] * x[0];
  const double b = x[3] - x[2] * x[2];
  g[0] = -400 * x[0] * a - 2 * (1 - x[0]);
  g[1] = 200 * a + 20.2 * (x[1] - 1) + 19.8 * (x[3] - 1);
  g[2] = -360 * x[2] * b - 2 * (1 - x[2]);
  g[3] = 180 * b + 20.2 * (x[3] - 1) + 19.8 * (x[1] - 1);
}

inline ClassicProblem Wood() {
  ClassicProblem p;
  p.name = "Wood";
  p.n = 4;
  p.f = &WoodValue;
  p.gradient = &WoodGradient;
  p.start = {-3.0, -1.0, -3.0, -1.0};
  p.solution = {1.0, 1.0, 1.0, 1.0};
  return p;
}

inline void Bounds(ClassicProblem& p, Vec lower, Vec upper) {
  p.lower = std::move(lower);
  p.upper = std::move(upper);
}

inline ClassicProblem Hs1() {
  ClassicProblem p = Rosenbrock();
  p.name = "HS1";
  p.start = {-2.0, 1.0};
  Bounds(p, {kNoLowerBound, -1.5}, {kNoUpperBound, kNoUpperBound});
  p.activeBounds = {bound_state::kFree, bound_state::kFree};
  p.boundMultipliers = {0.0, 0.0};
  return p;
}

inline ClassicProblem Hs3() {
  ClassicProblem p;
  p.name = "HS3";
  p.n = 2;
  p.f = [](const double* x) { return x[1] + 1e-5 * Sq(x[1] - x[0]); };
  p.gradient = [](const double* x, double* g) {
    g[0] = -2e-5 * (x[1] - x[0]);
    g[1] = 1 + 2e-5 * (x[1] - x[0]);
  };
  p.start = {10.0, 1.0};
  Bounds(p, {kNoLowerBound, 0.0}, {kNoUpperBound, kNoUpperBound});
  p.solution = {0.0, 0.0};
  p.activeBounds = {bound_state::kFree, bound_state::kAtLower};
  p.boundMultipliers = {0.0, 1.0};
  return p;
}

inline ClassicProblem Hs4() {
  ClassicProblem p;
  p.name = "HS4";
  p.n = 2;
  p.f = [](const double* x) { return std::pow(x[0] + 1, 3) / 3 + x[1]; };
  p.gradient = [](const double* x, double* g) {
    g[0] = Sq(x[0] + 1);
    g[1] = 1.0;
  };
  p.start = {1.125, 0.125};
  Bounds(p, {1.0, 0.0}, {kNoUpperBound, kNoUpperBound});
  p.solution = {1.0, 0.0};
  p.optimum = 8.0 / 3.0;
  p.activeBounds = {bound_state::kAtLower, bound_state::kAtLower};
  p.boundMultipliers = {4.0, 1.0};
  return p;
}

inline ClassicProblem Hs5() {
  ClassicProblem p;
  p.name = "HS5";
  p.n = 2;
  p.f = [](const double* x) { return std::sin(x[0] + x[1]) + Sq(x[0] - x[1]) - 1.5 * x[0] + 2.5 * x[1] + 1; };
  p.gradient = [](const double* x, double* g) {
    const double c = std::cos(x[0] + x[1]);
    g[0] = c + 2 * (x[0] - x[1]) - 1.5;
    g[1] = c - 2 * (x[0] - x[1]) + 2.5;
  };
  p.start = {0.0, 0.0};
  Bounds(p, {-1.5, -3.0}, {4.0, 3.0});
  const double third = std::numbers::pi / 3;
  p.solution = {-third + 0.5, -third - 0.5};
  p.optimum = -std::sqrt(3.0) / 2 - third;
  p.activeBounds = {bound_state::kFree, bound_state::kFree};
  p.boundMultipliers = {0.0, 0.0};
  return p;
}

inline ClassicProblem Hs38() {
  ClassicProblem p = Wood();
  p.name = "HS38";
  Bounds(p, Vec(4, -10.0), Vec(4, 10.0));
  p.activeBounds = std::vector<int>(4, bound_state::kFree);
  p.boundMultipliers = Vec(4, 0.0);
  return p;
}

// 10 x1 - x2 >= 10, 2 <= x1 <= 50, -50 <= x2 <= 50; start (-1, -1)
// violates the bound and the row.
inline ClassicProblem Hs21() {
  ClassicProblem p;
  p.name = "HS21";
  p.n = 2;
  p.f = [](const double* x) { return 0.01 * x[0] * x[0] + x[1] * x[1] - 100; };
  p.gradient = [](const double* x, double* g) {
    g[0] = 0.02 * x[0];
    g[1] = 2 * x[1];
  };
  p.start = {-1.0, -1.0};
  Bounds(p, {2.0, -50.0}, {50.0, 50.0});
  p.rows = {{{10.0, -1.0}, 10.0, false}};
  p.solution = {2.0, 0.0};
  p.optimum = -99.96;
  p.activeBounds = {bound_state::kAtLower, bound_state::kFree};
  p.boundMultipliers = {0.04, 0.0};
  return p;
}

inline ClassicProblem Hs24() {
  ClassicProblem p;
  p.name = "HS24";
  p.n = 2;
  static const double kRoot3 = std::sqrt(3.0);
  p.f = [](const double* x) { return (Sq(x[0] - 3) - 9) * x[1] * x[1] * x[1] / (27 * kRoot3); };
  p.gradient = [](const double* x, double* g) {
    g[0] = 2 * (x[0] - 3) * x[1] * x[1] * x[1] / (27 * kRoot3);
    g[1] = (Sq(x[0] - 3) - 9) * 3 * x[1] * x[1] / (27 * kRoot3);
  };
  p.start = {1.0, 0.5};
  Bounds(p, {0.0, 0.0}, {kNoUpperBound, kNoUpperBound});
  p.rows = {{{1 / kRoot3, -1.0}, 0.0, false}, {{1.0, kRoot3}, 0.0, false}, {{-1.0, -kRoot3}, -6.0, false}};
  p.solution = {3.0, kRoot3};
  p.optimum = -1.0;
  // g = (0, -sqrt 3) = (sqrt 3 / 2) row 1 + (1/2) row 3.
  p.activeBounds = {bound_state::kFree, bound_state::kFree};
  p.boundMultipliers = {0.0, 0.0};
  p.activeRows = {0, 2};
  p.rowMultipliers = {kRoot3 / 2, 0.5};
  return p;
}

inline ClassicProblem Hs28() {
  ClassicProblem p;
  p.name = "HS28";
  p.n = 3;
  p.f = [](const double* x) { return Sq(x[0] + x[1]) + Sq(x[1] + x[2]); };
  p.gradient = [](const double* x, double* g) {
    g[0] = 2 * (x[0] + x[1]);
    g[1] = 2 * (x[0] + x[1]) + 2 * (x[1] + x[2]);
    g[2] = 2 * (x[1] + x[2]);
  };
  p.start = {-4.0, 1.0, 1.0};
  p.rows = {{{1.0, 2.0, 3.0}, 1.0, true}};
  p.solution = {0.5, -0.5, 0.5};
  p.activeRows = {0};
  p.rowMultipliers = {0.0};  // the gradient vanishes at the solution
  return p;
}

inline ClassicProblem Hs35() {
  ClassicProblem p;
  p.name = "HS35";
  p.n = 3;
  p.f = [](const double* x) {
    return 9 - 8 * x[0] - 6 * x[1] - 4 * x[2] + 2 * x[0] * x[0] + 2 * x[1] * x[1] + x[2] * x[2] +
           2 * x[0] * x[1] + 2 * x[0] * x[2];
  };
  p.gradient = [](const double* x, double* g) {
    g[0] = -8 + 4 * x[0] + 2 * x[1] + 2 * x[2];
    g[1] = -6 + 4 * x[1] + 2 * x[0];
    g[2] = -4 + 2 * x[2] + 2 * x[0];
  };
  p.start = {0.5, 0.5, 0.5};
  Bounds(p, Vec(3, 0.0), Vec(3, kNoUpperBound));
  p.rows = {{{-1.0, -1.0, -2.0}, -3.0, false}};
  p.solution = {4.0 / 3, 7.0 / 9, 4.0 / 9};
  p.optimum = 1.0 / 9;
  // g = (-2/9, -2/9, -4/9) = (2/9) (-1, -1, -2).
  p.activeBounds = {bound_state::kFree, bound_state::kFree, bound_state::kFree};
  p.boundMultipliers = {0.0, 0.0, 0.0};
  p.activeRows = {0};
  p.rowMultipliers = {2.0 / 9};
  return p;
}

inline ClassicProblem Hs36() {
  ClassicProblem p;
  p.name = "HS36";
  p.n = 3;
  p.f = [](const double* x) { return -x[0] * x[1] * x[2]; };
  p.gradient = [](const double* x, double* g) {
    g[0] = -x[1] * x[2];
    g[1] = -x[0] * x[2];
    g[2] = -x[0] * x[1];
  };
  p.start = {10.0, 10.0, 10.0};
  Bounds(p, {0.0, 0.0, 0.0}, {20.0, 11.0, 42.0});
  p.rows = {{{-1.0, -2.0, -2.0}, -72.0, false}};
  p.solution = {20.0, 11.0, 15.0};
  p.optimum = -3300.0;
  // g = (-165, -300, -220) = 110 (-1, -2, -2) - 55 e1 - 80 e2.
  p.activeBounds = {bound_state::kAtUpper, bound_state::kAtUpper, bound_state::kFree};
  p.boundMultipliers = {55.0, 80.0, 0.0};
  p.activeRows = {0};
  p.rowMultipliers = {110.0};
  return p;
}

inline ClassicProblem Hs44() {
  ClassicProblem p;
  p.name = "HS44";
  p.n = 4;
  p.f = [](const double* x) {
    return x[0] - x[1] - x[2] - x[0] * x[2] + x[0] * x[3] + x[1] * x[2] - x[1] * x[3];
  };
  p.gradient = [](const double* x, double* g) {
    g[0] = 1 - x[2] + x[3];
    g[1] = -1 + x[2] - x[3];
    g[2] = -1 - x[0] + x[1];
    g[3] = x[0] - x[1];
  };
  p.start = {0.0, 0.0, 0.0, 0.0};
  Bounds(p, Vec(4, 0.0), Vec(4, kNoUpperBound));
  p.rows = {{{-1.0, -2.0, 0.0, 0.0}, -8.0, false},  {{-4.0, -1.0, 0.0, 0.0}, -12.0, false},
            {{-3.0, -4.0, 0.0, 0.0}, -12.0, false}, {{0.0, 0.0, -2.0, -1.0}, -8.0, false},
            {{0.0, 0.0, -1.0, -2.0}, -8.0, false},  {{0.0, 0.0, -1.0, -1.0}, -5.0, false}};
  p.solution = {0.0, 3.0, 0.0, 4.0};
  p.optimum = -15.0;
  // g = (5, -5, 2, -3) = 1.25 row 3 + 1.5 row 5 + 8.75 e1 + 3.5 e3.
  p.activeBounds = {bound_state::kAtLower, bound_state::kFree, bound_state::kAtLower, bound_state::kFree};
  p.boundMultipliers = {8.75, 0.0, 3.5, 0.0};
  p.activeRows = {2, 4};
  p.rowMultipliers = {1.25, 1.5};
  // The problem is not convex. From the standard start the gradient
  // (1, -1, -1, 0) gives the bounds of x2 and x3 the same multiplier -1;
  // the release rule frees x3 first and leads to the KKT point (3, 0, 4, 0),
  // f = -13. Lifting x4 to 0.1 makes x2's multiplier -1.1 the most
  // negative, and from there the active-set techniques reach the optimum.
  p.activeSetStart = {0.0, 0.0, 0.0, 0.1};
  return p;
}

// Exact optimum (3/11, 23/11, 0, 6/11), f = -103/22 (HS give 7 digits).
inline ClassicProblem Hs76() {
  ClassicProblem p;
  p.name = "HS76";
  p.n = 4;
  p.f = [](const double* x) {
    return x[0] * x[0] + 0.5 * x[1] * x[1] + x[2] * x[2] + 0.5 * x[3] * x[3] - x[0] * x[2] + x[2] * x[3] -
           x[0] - 3 * x[1] + x[2] - x[3];
  };
  p.gradient = [](const double* x, double* g) {
    g[0] = 2 * x[0] - x[2] - 1;
    g[1] = x[1] - 3;
    g[2] = 2 * x[2] - x[0] + x[3] + 1;
    g[3] = x[3] + x[2] - 1;
  };
  p.start = {0.5, 0.5, 0.5, 0.5};
  Bounds(p, Vec(4, 0.0), Vec(4, kNoUpperBound));
  p.rows = {{{-1.0, -2.0, -1.0, -1.0}, -5.0, false},
            {{-3.0, -1.0, -2.0, 1.0}, -4.0, false},
            {{0.0, 1.0, 4.0, 0.0}, 1.5, false}};
  p.solution = {3.0 / 11, 23.0 / 11, 0.0, 6.0 / 11};
  p.optimum = -103.0 / 22;
  // g = (-5, -10, 14, -5) / 11 = (5/11) row 1 + (19/11) e3.
  p.activeBounds = {bound_state::kFree, bound_state::kFree, bound_state::kAtLower, bound_state::kFree};
  p.boundMultipliers = {0.0, 0.0, 19.0 / 11, 0.0};
  p.activeRows = {0};
  p.rowMultipliers = {5.0 / 11};
  return p;
}

// x1 x2 x3 x4 >= 25, sum x_i^2 = 40, 1 <= x_i <= 5.
inline ClassicProblem Hs71() {
  ClassicProblem p;
  p.name = "HS71";
  p.n = 4;
  p.f = [](const double* x) { return x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2]; };
  p.gradient = [](const double* x, double* g) {
    g[0] = x[3] * (2 * x[0] + x[1] + x[2]);
    g[1] = x[0] * x[3];
    g[2] = x[0] * x[3] + 1;
    g[3] = x[0] * (x[0] + x[1] + x[2]);
  };
  p.start = {1.0, 5.0, 5.0, 1.0};
  Bounds(p, Vec(4, 1.0), Vec(4, 5.0));
  p.nonlinearCount = 2;
  p.nonlinearEqualities = 1;
  p.constraints = [](const double* x, double* c) {
    c[0] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3] - 40;
    c[1] = x[0] * x[1] * x[2] * x[3] - 25;
  };
  p.jacobian = [](const double* x, double* j) {
    for (int i = 0; i < 4; ++i) j[i] = 2 * x[i];
    j[4] = x[1] * x[2] * x[3];
    j[5] = x[0] * x[2] * x[3];
    j[6] = x[0] * x[1] * x[3];
    j[7] = x[0] * x[1] * x[2];
  };
  // HS give 7 digits; the KKT point refined by Newton's method in 40-digit
  // arithmetic (x1 at its lower bound, both constraints active).
  p.solution = {1.0, 4.74299963726441712, 3.82114998418487393, 1.37940829317267242};
  p.optimum = 17.0140172891563016;
  p.activeBounds = {bound_state::kAtLower, bound_state::kFree, bound_state::kFree, bound_state::kFree};
  p.boundMultipliers = {1.08787122866694106, 0.0, 0.0, 0.0};
  p.activeNonlinear = {0, 1};
  p.nonlinearMultipliers = {-0.161468566770505836, 0.552293660120726826};
  return p;
}

// Nonlinear constraints without bounds. HS6: (1 - x1)^2 subject to
// 10 (x2 - x1^2) = 0; optimum (1, 1), f = 0, multiplier 0 (the gradient
// vanishes there).
inline ClassicProblem Hs6() {
  ClassicProblem p;
  p.name = "HS6";
  p.n = 2;
  p.f = [](const double* x) { return Sq(1 - x[0]); };
  p.gradient = [](const double* x, double* g) {
    g[0] = -2 * (1 - x[0]);
    g[1] = 0.0;
  };
  p.start = {-1.2, 1.0};
  p.nonlinearCount = 1;
  p.nonlinearEqualities = 1;
  p.constraints = [](const double* x, double* c) { c[0] = 10 * (x[1] - x[0] * x[0]); };
  p.jacobian = [](const double* x, double* j) {
    j[0] = -20 * x[0];
    j[1] = 10.0;
  };
  p.solution = {1.0, 1.0};
  p.optimum = 0.0;
  p.activeNonlinear = {0};
  p.nonlinearMultipliers = {0.0};
  return p;
}

// HS7: log(1 + x1^2) - x2 subject to (1 + x1^2)^2 + x2^2 - 4 = 0; optimum
// (0, sqrt 3), f = -sqrt 3 (HS give -1.732...); g = (0, -1) =
// lambda (0, 2 sqrt 3), lambda = -1 / (2 sqrt 3).
inline ClassicProblem Hs7() {
  ClassicProblem p;
  p.name = "HS7";
  p.n = 2;
  p.f = [](const double* x) { return std::log(1 + x[0] * x[0]) - x[1]; };
  p.gradient = [](const double* x, double* g) {
    g[0] = 2 * x[0] / (1 + x[0] * x[0]);
    g[1] = -1.0;
  };
  p.start = {2.0, 2.0};
  p.nonlinearCount = 1;
  p.nonlinearEqualities = 1;
  p.constraints = [](const double* x, double* c) { c[0] = Sq(1 + x[0] * x[0]) + x[1] * x[1] - 4; };
  p.jacobian = [](const double* x, double* j) {
    j[0] = 4 * x[0] * (1 + x[0] * x[0]);
    j[1] = 2 * x[1];
  };
  p.solution = {0.0, std::sqrt(3.0)};
  p.optimum = -std::sqrt(3.0);
  p.activeNonlinear = {0};
  p.nonlinearMultipliers = {-1.0 / (2 * std::sqrt(3.0))};
  return p;
}

// HS12: x1^2/2 + x2^2 - x1 x2 - 7x1 - 7x2 subject to 25 - 4x1^2 - x2^2 >= 0;
// optimum (2, 3), f = -30; g = (-8, -3) = 0.5 (-16, -6).
inline ClassicProblem Hs12() {
  ClassicProblem p;
  p.name = "HS12";
  p.n = 2;
  p.f = [](const double* x) { return 0.5 * x[0] * x[0] + x[1] * x[1] - x[0] * x[1] - 7 * x[0] - 7 * x[1]; };
  p.gradient = [](const double* x, double* g) {
    g[0] = x[0] - x[1] - 7;
    g[1] = 2 * x[1] - x[0] - 7;
  };
  p.start = {0.0, 0.0};
  p.nonlinearCount = 1;
  p.constraints = [](const double* x, double* c) { c[0] = 25 - 4 * x[0] * x[0] - x[1] * x[1]; };
  p.jacobian = [](const double* x, double* j) {
    j[0] = -8 * x[0];
    j[1] = -2 * x[1];
  };
  p.solution = {2.0, 3.0};
  p.optimum = -30.0;
  p.activeNonlinear = {0};
  p.nonlinearMultipliers = {0.5};
  return p;
}

// HS43 (Rosen and Suzuki): three quadratic inequalities; optimum
// (0, 1, 2, -1), f = -44, the first and third active with multipliers 1
// and 2: g = (-5, -3, -13, 5) = 1 (-1, -1, -5, 3) + 2 (-2, -1, -4, 1).
inline ClassicProblem Hs43() {
  ClassicProblem p;
  p.name = "HS43";
  p.n = 4;
  p.f = [](const double* x) {
    return x[0] * x[0] + x[1] * x[1] + 2 * x[2] * x[2] + x[3] * x[3] - 5 * x[0] - 5 * x[1] - 21 * x[2] +
           7 * x[3];
  };
  p.gradient = [](const double* x, double* g) {
    g[0] = 2 * x[0] - 5;
    g[1] = 2 * x[1] - 5;
    g[2] = 4 * x[2] - 21;
    g[3] = 2 * x[3] + 7;
  };
  p.start = {0.0, 0.0, 0.0, 0.0};
  p.nonlinearCount = 3;
  p.constraints = [](const double* x, double* c) {
    c[0] = 8 - x[0] * x[0] - x[1] * x[1] - x[2] * x[2] - x[3] * x[3] - x[0] + x[1] - x[2] + x[3];
    c[1] = 10 - x[0] * x[0] - 2 * x[1] * x[1] - x[2] * x[2] - 2 * x[3] * x[3] + x[0] + x[3];
    c[2] = 5 - 2 * x[0] * x[0] - x[1] * x[1] - x[2] * x[2] - 2 * x[0] + x[1] + x[3];
  };
  p.jacobian = [](const double* x, double* j) {
    const double row0[] = {-2 * x[0] - 1, -2 * x[1] + 1, -2 * x[2] - 1, -2 * x[3] + 1};
    const double row1[] = {-2 * x[0] + 1, -4 * x[1], -2 * x[2], -4 * x[3] + 1};
    const double row2[] = {-4 * x[0] - 2, -2 * x[1] + 1, -2 * x[2], 1.0};
    for (int i = 0; i < 4; ++i) {
      j[i] = row0[i];
      j[4 + i] = row1[i];
      j[8 + i] = row2[i];
    }
  };
  p.solution = {0.0, 1.0, 2.0, -1.0};
  p.optimum = -44.0;
  p.activeNonlinear = {0, 2};
  p.nonlinearMultipliers = {1.0, 2.0};
  return p;
}

// Powell's example of the Maratos effect: min 2 (x1^2 + x2^2 - 1) - x1
// subject to x1^2 + x2^2 = 1; optimum (1, 0), f = -1, multiplier 3/2.
// Near the solution the full SQP step raises both f and the violation, so
// an exact-penalty merit function rejects it. Not in the table: the SQP
// tests start it from several points.
inline ClassicProblem Maratos(double radius = 1.0, double angle = 0.5) {
  ClassicProblem p;
  p.name = "Maratos";
  p.n = 2;
  p.f = [](const double* x) { return 2 * (x[0] * x[0] + x[1] * x[1] - 1) - x[0]; };
  p.gradient = [](const double* x, double* g) {
    g[0] = 4 * x[0] - 1;
    g[1] = 4 * x[1];
  };
  p.start = {radius * std::cos(angle), radius * std::sin(angle)};
  p.nonlinearCount = 1;
  p.nonlinearEqualities = 1;
  p.constraints = [](const double* x, double* c) { c[0] = x[0] * x[0] + x[1] * x[1] - 1; };
  p.jacobian = [](const double* x, double* j) {
    j[0] = 2 * x[0];
    j[1] = 2 * x[1];
  };
  p.solution = {1.0, 0.0};
  p.optimum = -1.0;
  return p;
}

inline std::vector<ClassicProblem> All() {
  return {Rosenbrock(), FreudensteinRoth(),
          Beale(),      HelicalValley(),
          Wood(),       PowellSingular(),
          Box3D(),      Hs1(),
          Hs3(),        Hs4(),
          Hs5(),        Hs38(),
          Hs21(),       Hs24(),
          Hs28(),       Hs35(),
          Hs36(),       Hs44(),
          Hs76(),       Hs71(),
          Hs6(),        Hs7(),
          Hs12(),       Hs43()};
}

}  // namespace classic

}  // namespace kestrel::optimizer::test
