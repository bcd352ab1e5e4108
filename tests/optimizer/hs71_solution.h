#pragma once
// Hock and Schittkowski's problem 71 ("Test Examples for Nonlinear
// Programming Codes", 1981) with one extra linear row that is inactive at
// the solution, laid out in an optimiser context at its known solution:
//   min x1 x4 (x1 + x2 + x3) + x3
//   s.t. x1^2 + x2^2 + x3^2 + x4^2 = 40, x1 x2 x3 x4 >= 25,
//        -x1 - x2 - x3 - x4 >= -20, 1 <= xi <= 5;
//   x* = (1, 4.7429996, 3.8211499, 1.3794082), f* = 17.0140173.
// The multipliers come from the KKT conditions grad f = A' lambda over the
// active rows (the bound of x1, both nonlinear constraints), solved here.
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "optimizer/context/optimizer_context.h"
#include "optimizer/context/table_output.h"
#include "tests/optimizer/context_slots.h"

namespace kestrel::optimizer::test {

using Vec = std::vector<double>;

constexpr double kFStar = 17.0140173;

inline std::string Padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

// 3x3 determinant.
inline double Det(const std::array<std::array<double, 3>, 3>& m) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

struct Hs71 {
  explicit Hs71(OptimizerTableOutput* output) {
    x = {1.0, 4.7429996, 3.8211499, 1.3794082, 0, 0, 0, 0};
    const double* p = x.data();
    gradient = {p[3] * (2 * p[0] + p[1] + p[2]), p[0] * p[3], p[0] * p[3] + 1.0, p[0] * (p[0] + p[1] + p[2])};
    const double product = p[0] * p[1] * p[2] * p[3];
    // Active rows: the lower bound of x1, the equality, the inequality.
    const std::array<Vec, 3> rows = {Vec{1, 0, 0, 0}, Vec{2 * p[0], 2 * p[1], 2 * p[2], 2 * p[3]},
                                     Vec{product / p[0], product / p[1], product / p[2], product / p[3]}};
    // Normal equations (A A') lambda = A g by Cramer's rule.
    std::array<std::array<double, 3>, 3> aat{};
    std::array<double, 3> ag{};
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 4; ++k) ag[i] += rows[i][k] * gradient[k];
      for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 4; ++k) aat[i][j] += rows[i][k] * rows[j][k];
      }
    }
    const double d = Det(aat);
    for (int c = 0; c < 3; ++c) {
      auto m = aat;
      for (int r = 0; r < 3; ++r) m[r][c] = ag[r];
      multipliers[c] = Det(m) / d;
    }
    lagrangian_gradient.assign(4, 0.0);
    for (int k = 0; k < 4; ++k) {
      lagrangian_gradient[k] = gradient[k] - multipliers[1] * rows[1][k] - multipliers[2] * rows[2][k];
    }
    // Null space of the active rows: z1 = 0 and (z2, z3, z4) the cross
    // product of the other two rows' last components.
    const Vec& u = rows[1];
    const Vec& v = rows[2];
    Vec z = {0.0, u[2] * v[3] - u[3] * v[2], u[3] * v[1] - u[1] * v[3], u[1] * v[2] - u[2] * v[1]};
    const double norm = std::sqrt(z[1] * z[1] + z[2] * z[2] + z[3] * z[3]);
    // Row k of the basis belongs to the parameter at free position k.
    basis.assign(16, 0.0);
    for (int k = 0; k < 4; ++k)
      basis[static_cast<std::size_t>(k * 4)] =
          z[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])] / norm;

    ctx.paramCount = 4;
    ctx.x = x;
    ctx.gradient = gradient;
    ctx.f = p[0] * p[3] * (p[0] + p[1] + p[2]) + p[2];
    ctx.lagrangianValue = ctx.f;
    ctx.lagrangianGradient = lagrangian_gradient;
    ctx.printLevel = 4.0;
    ctx.tableOutput = output;
    slots.gradient = [](OptimizerContext&) { return 0; };
    ctx.hasBounds = 1;
    ctx.lowerBounds = lower;
    ctx.upperBounds = upper;
    ctx.boundState = state;
    ctx.hasLinear = 1;
    ctx.linearRowCount = 1;
    ctx.linearRhs = rhs;
    ctx.rowWork = row;
    ctx.linearRowRoutine = [](const RoutineSlots&, const ProblemShape&, const ConstraintData&, int,
                              std::span<double> buffer) {
      for (double& b : buffer) b = -1.0;
    };
    ctx.hasNonlinear = 1;
    ctx.nonlinearCount = 2;
    ctx.nonlinearEqualityCount = 1;
    ctx.nonlinearValues = values;
    ctx.constraintMode = 1;
    ctx.freeIndexList = order;
    ctx.activeBoundCount = 1;
    ctx.activeLinearCount = 2;
    ctx.activeConstraintList = active;
    ctx.multipliers = multipliers;
    ctx.nullSpaceBasis = basis;
    ctx.reducedGradient = reduced;
  }

  OptimizerContext ctx;
  ContextSlots slots{ctx};
  Vec x, gradient, lagrangian_gradient, basis;
  Vec lower = Vec(4, 1.0), upper = Vec(4, 5.0), rhs = {-20.0}, row = Vec(4), values = {0.0, 0.0},
      reduced = Vec(4);
  std::array<double, 3> multipliers{};
  std::vector<std::int32_t> state = {bound_state::kAtLower, 0, 0, 0};
  std::vector<std::int32_t> order = {1, 2, 3, 0};
  std::vector<std::int32_t> active = {1, 2, 0, 0};
};

}  // namespace kestrel::optimizer::test
