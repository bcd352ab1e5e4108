#include "variance/equality_rows_start.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "module/host/debug_assert.h"
#include "variance/grid_second_start.h"

namespace kestrel::variance {

namespace {

// A row missed by no more than this many machine epsilons of 1 + |b| holds
// to rounding: the own optimiser would not move the start for it.
constexpr double kRoundingEpsilons = 1e3;

// A pivot of the rows' Gram matrix below this (relative to its diagonal)
// leaves the rows dependent: no unique least change is solved for.
constexpr double kDependentPivot = 1e-12;

// Solves the m x m symmetric positive definite system g y = r in place (y
// in r) by Cholesky; false when a pivot shows the rows dependent.
bool SolveGram(std::vector<double>& g, std::size_t m, std::vector<double>& r) {
  for (std::size_t k = 0; k < m; ++k) {
    const double diagonal = g[k * m + k];
    for (std::size_t i = 0; i < k; ++i) g[k * m + k] -= g[k * m + i] * g[k * m + i];
    if (!(g[k * m + k] > kDependentPivot * diagonal)) return false;
    g[k * m + k] = std::sqrt(g[k * m + k]);
    for (std::size_t j = k + 1; j < m; ++j) {
      for (std::size_t i = 0; i < k; ++i) g[j * m + k] -= g[j * m + i] * g[k * m + i];
      g[j * m + k] /= g[k * m + k];
    }
  }
  for (std::size_t k = 0; k < m; ++k) {
    for (std::size_t i = 0; i < k; ++i) r[k] -= g[k * m + i] * r[i];
    r[k] /= g[k * m + k];
  }
  for (std::size_t k = m; k-- > 0;) {
    for (std::size_t i = k + 1; i < m; ++i) r[k] -= g[i * m + k] * r[i];
    r[k] /= g[k * m + k];
  }
  return true;
}

}  // namespace

std::vector<double> StartMovedOntoConstraints(const optimizer::LinearConstraintSet& set,
                                              std::span<const double> start) {
  const std::size_t n = start.size();
  const auto m = static_cast<std::size_t>(set.equalityRows);
  std::vector<double> moved(start.begin(), start.end());
  for (std::size_t j = 0; j < n; ++j) {
    if (!set.lower.empty()) moved[j] = std::max(moved[j], set.lower[j]);
    if (!set.upper.empty()) moved[j] = std::min(moved[j], set.upper[j]);
  }
  if (m == 0) return WithinLinearSet(set, moved) ? moved : std::vector<double>();
  KESTREL_ASSERT(set.rhs.size() >= m && set.coefficients.size() == set.rhs.size() * n);
  // x = start - A' (A A')^-1 (A start - b) over the equality rows A x = b.
  std::vector<double> gram(m * m, 0.0);
  std::vector<double> miss(m, 0.0);
  for (std::size_t r = 0; r < m; ++r) {
    for (std::size_t j = 0; j < n; ++j) miss[r] += set.coefficients[r * n + j] * moved[j];
    miss[r] -= set.rhs[r];
    for (std::size_t s = 0; s <= r; ++s) {
      double dot = 0.0;
      for (std::size_t j = 0; j < n; ++j) dot += set.coefficients[r * n + j] * set.coefficients[s * n + j];
      gram[r * m + s] = dot;
      gram[s * m + r] = dot;
    }
  }
  if (!SolveGram(gram, m, miss)) return {};
  for (std::size_t r = 0; r < m; ++r) {
    for (std::size_t j = 0; j < n; ++j) moved[j] -= set.coefficients[r * n + j] * miss[r];
  }
  if (!WithinLinearSet(set, moved)) return {};
  return moved;
}

bool StartOffEqualityRows(const optimizer::LinearConstraintSet& set, std::span<const double> start) {
  const std::size_t n = start.size();
  const auto rows = static_cast<std::size_t>(set.equalityRows);
  if (rows == 0) return false;
  KESTREL_ASSERT(set.rhs.size() >= rows && set.coefficients.size() == set.rhs.size() * n);
  for (std::size_t row = 0; row < rows; ++row) {
    double value = 0.0;
    for (std::size_t j = 0; j < n; ++j) value += set.coefficients[row * n + j] * start[j];
    const double tolerance = kRoundingEpsilons * std::numeric_limits<double>::epsilon() *
                             (1.0 + std::fabs(set.rhs[row]));
    if (std::fabs(value - set.rhs[row]) > tolerance) return true;
  }
  return false;
}

}  // namespace kestrel::variance
