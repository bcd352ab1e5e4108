/*
 * Recomputes multipliers from the gradient at the current point and tests the first-order
 * conditions there. CheckSqpStop first collects normals, choosing them by the multipliers of the
 * last subproblem and by what holds at x, then passes them to LeastSquaresMultipliers and
 * subtracts the fitted combination from the gradient. The tests run in a fixed order (signs, then
 * rows, then remaining gradient), and the first that fails decides the answer. SolveSqpSubproblem
 * must have run before, since ws.multipliers and ws.boundMultipliers are read as it left them.
 */
#include "optimizer/techniques/sqp_stop_check.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "optimizer/techniques/sqp_multipliers.h"
#include "optimizer/techniques/technique_codes.h"

namespace kestrel::optimizer {

namespace {

constexpr double kOnFace = 1e-8;             // |c| <= this (1 + |c|): the row holds
constexpr double kWrongSignRelative = 1e-8;  // multiplier below -this max(1, |f|)

// As c stands on both sides, the limit is practically absolute: the test passes up to |c| of about
// 1e-8.
bool RowHolds(double c) { return std::fabs(c) <= kOnFace * (1.0 + std::fabs(c)); }

bool AtBound(std::int32_t state) {
  return state == bound_state::kAtLower || state == bound_state::kAtUpper || state == bound_state::kFixed;
}

}  // namespace

SqpStopCheck CheckSqpStop(const ProblemShape& shape, const StoppingRules& stopping,
                          const IterateState& iterate, const ActiveSetState& activeSet, SqpWorkspace& ws) {
  const int n = ws.n();
  const int rows = ws.rowCount();
  const int equalities = shape.linearEqualityRowCount + shape.nonlinearEqualityCount;
  const std::span<double> normals = ws.normals;
  // What each normal is, in the subproblem's work list: row k n + k,
  // bound j j, fixed parameter j -1 - j.
  const std::span<std::int32_t> which = ws.qp.constraintWorkList;
  int count = 0;
  for (int k = 0; k < rows; ++k) {
    // Equalities enter whatever their value. An inequality with c = 0.5 is skipped when its
    // multiplier is 0, but enters when that is 2.
    if (k >= equalities && ws.multipliers[k] == 0.0 && !RowHolds(ws.values[k])) continue;
    std::ranges::copy(Block(std::span<const double>(ws.jacobian), static_cast<std::size_t>(k) * n, n),
                      Block(normals, static_cast<std::size_t>(count) * n, n).begin());
    which[count++] = n + k;
  }
  for (int j = 0; j < n; ++j) {
    const std::int32_t state = activeSet.boundState[j];
    if (ws.boundMultipliers[j] == 0.0 && !AtBound(state)) continue;
    const std::span<double> row = Block(normals, static_cast<std::size_t>(count) * n, n);
    std::ranges::fill(row, 0.0);
    // Normals point into the feasible side, so a correct multiplier is not negative. For a free
    // parameter the side comes from the stored sign, which Multipliers() makes negative at an
    // upper bound.
    const bool upper = state == bound_state::kAtUpper ||
                       (state == bound_state::kFree && ws.boundMultipliers[j] < 0.0);
    row[j] = upper ? -1.0 : 1.0;
    which[count++] = state == bound_state::kFixed ? -1 - j : j;
  }
  double* lambda = ws.solution.data();
  if (count > 0) {
    const auto width = static_cast<std::size_t>(n);
    const auto normal_count = static_cast<std::size_t>(count);
    LeastSquaresMultipliers(Leading(normals, normal_count * width), Leading(iterate.gradient, width),
                            ws.normalMatrix, {lambda, normal_count});
  }

  const double scale = std::max(1.0, std::fabs(iterate.f));
  double* r = ws.work.data();
  std::ranges::copy(Leading(iterate.gradient, n), r);
  bool wrong_sign = false;
  for (int t = 0; t < count; ++t) {
    const std::span<const double> row = Block(normals, static_cast<std::size_t>(t) * n, n);
    for (int j = 0; j < n; ++j) r[j] -= lambda[t] * row[j];
    const std::int32_t code = which[t];
    // Equalities and fixed parameters may pull either way, so their sign is not tested.
    const bool equality = code < 0 || (code >= n && code - n < equalities);
    if (!equality && lambda[t] < -kWrongSignRelative * scale) wrong_sign = true;
  }
  if (wrong_sign) return SqpStopCheck::kWrongSign;
  for (int k = equalities; k < rows; ++k) {
    if (ws.multipliers[k] != 0.0 && !RowHolds(ws.values[k])) return SqpStopCheck::kGradientLeft;
  }
  // For example, r = 2e-6 at x = 50 with f = -200 gives 2e-6 * 50 / 200 = 5e-7.
  double relative = 0.0;
  for (int j = 0; j < n; ++j)
    relative = std::max(relative, std::fabs(r[j]) * std::max(std::fabs(iterate.x[j]), 1.0));
  relative /= scale;
  return relative <= std::max(stopping.gConv, kSmallestStopGradientTolerance) ? SqpStopCheck::kConfirmed
                                                                              : SqpStopCheck::kGradientLeft;
}

}  // namespace kestrel::optimizer
