/*
 * Projects a starting point onto the linear equality rows by least squares and gives up rather
 * than hand back a point that breaks another constraint. The residuals of the equality rows decide
 * whether a move is needed, then serve as the right-hand side of a small system in the rows' Gram
 * matrix, whose solution says how much of each row to subtract. The result is built in a copy, so
 * the caller's point changes only once the last check has passed.
 */
#include "variance/engine_start_point.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "module/host/debug_assert.h"

namespace kestrel::variance {

namespace {

// A row holds when its residual is within this many machine epsilons of
// 1 + |b| (the own optimiser counts a row within a tolerance of this kind
// as satisfied).
constexpr double kRowToleranceEpsilons = 1e3;

// The 1 keeps the tolerance above zero for a row with right-hand side 0; with a right-hand side of
// 1 it is about 4.4e-13.
double RowTolerance(double rhs) {
  return kRowToleranceEpsilons * std::numeric_limits<double>::epsilon() * (1.0 + std::fabs(rhs));
}

double RowValue(std::span<const double> coefficients, std::size_t row, std::span<const double> x) {
  const std::size_t n = x.size();
  double sum = 0.0;
  for (std::size_t j = 0; j < n; ++j) sum += coefficients[row * n + j] * x[j];
  return sum;
}

// Solves the m x m system G y = r (row-major, overwritten) by Gaussian
// elimination with partial pivoting; false when G is (numerically)
// singular.
bool SolveSmallSystem(std::vector<double>& g, std::vector<double>& r) {
  const std::size_t m = r.size();
  double largest = 0.0;
  for (double v : g) largest = std::max(largest, std::fabs(v));
  // The threshold scales with the largest entry, so multiplying the whole matrix by a constant
  // does not change the verdict.
  const double singular = largest * static_cast<double>(m) * std::numeric_limits<double>::epsilon() * 1e3;
  for (std::size_t k = 0; k < m; ++k) {
    std::size_t pivot = k;
    for (std::size_t i = k + 1; i < m; ++i) {
      if (std::fabs(g[i * m + k]) > std::fabs(g[pivot * m + k])) pivot = i;
    }
    // Written as a negated comparison so that a NaN pivot is refused too, as is the zero pivot of
    // an all-zero matrix, whose threshold is 0.
    if (!(std::fabs(g[pivot * m + k]) > singular)) return false;
    if (pivot != k) {
      for (std::size_t j = 0; j < m; ++j) std::swap(g[k * m + j], g[pivot * m + j]);
      std::swap(r[k], r[pivot]);
    }
    for (std::size_t i = k + 1; i < m; ++i) {
      const double factor = g[i * m + k] / g[k * m + k];
      for (std::size_t j = k; j < m; ++j) g[i * m + j] -= factor * g[k * m + j];
      r[i] -= factor * r[k];
    }
  }
  // Back substitution from the last row up: the entries of r past k already hold solution values.
  for (std::size_t k = m; k-- > 0;) {
    double sum = r[k];
    for (std::size_t j = k + 1; j < m; ++j) sum -= g[k * m + j] * r[j];
    r[k] = sum / g[k * m + k];
  }
  return true;
}

// Bounds are compared exactly, rows within their tolerance. An empty bound vector means no bounds
// on that side, and the rows after the equality rows read as a'x >= b.
bool InsideBoundsAndInequalities(const optimizer::LinearConstraintSet& set, std::span<const double> x) {
  const std::size_t n = x.size();
  for (std::size_t j = 0; j < n; ++j) {
    if (!set.lower.empty() && x[j] < set.lower[j]) return false;
    if (!set.upper.empty() && x[j] > set.upper[j]) return false;
  }
  for (std::size_t row = static_cast<std::size_t>(set.equalityRows); row < set.rhs.size(); ++row) {
    if (RowValue(set.coefficients, row, x) < set.rhs[row] - RowTolerance(set.rhs[row])) return false;
  }
  return true;
}

}  // namespace

bool MoveStartOntoLinearEqualities(const optimizer::LinearConstraintSet& set, std::span<double> x) {
  const std::size_t n = x.size();
  const auto m = static_cast<std::size_t>(set.equalityRows);
  if (m == 0) return false;
  KESTREL_ASSERT(set.rhs.size() >= m && set.coefficients.size() == set.rhs.size() * n);
  KESTREL_ASSERT(set.lower.empty() || set.lower.size() == n);
  KESTREL_ASSERT(set.upper.empty() || set.upper.size() == n);

  std::vector<double> residual(m);
  bool violated = false;
  for (std::size_t row = 0; row < m; ++row) {
    residual[row] = RowValue(set.coefficients, row, x) - set.rhs[row];
    // No early exit here: the solve below needs the residual of each equality row, including those
    // that hold.
    if (std::fabs(residual[row]) > RowTolerance(set.rhs[row])) violated = true;
  }
  if (!violated) return false;

  // The nearest point: x - A'(AA')^-1 (Ax - b).
  std::vector<double> gram(m * m);
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t k = 0; k < m; ++k) {
      double sum = 0.0;
      for (std::size_t j = 0; j < n; ++j) sum += set.coefficients[i * n + j] * set.coefficients[k * n + j];
      gram[i * m + k] = sum;
    }
  }
  // Overwrites the residuals with the row multipliers. For x = (1e-6, 1e-6) and the row x1 + x2 =
  // 1, the residual -0.999998 over the Gram entry 2 gives -0.499999, and subtracting it moves both
  // values to 0.5.
  if (!SolveSmallSystem(gram, residual)) return false;
  std::vector<double> moved(x.begin(), x.end());
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < n; ++j) moved[j] -= set.coefficients[i * n + j] * residual[i];
  }
  if (!InsideBoundsAndInequalities(set, moved)) return false;
  std::copy(moved.begin(), moved.end(), x.begin());
  return true;
}

}  // namespace kestrel::variance
