/*
 * Solves the weighted problem through an orthogonal factorisation instead of forming normal
 * equations, which would square the condition number. Weighted columns are scaled, reduced to
 * triangular form together with the target, solved from the last column backwards and unscaled at
 * the end.
 */
#include "tools/unit_root/least_squares.h"

#include <cassert>
#include <cmath>
#include <cstddef>

namespace unitroot {

std::vector<double> SolveLeastSquares(const std::vector<double>& design, int columns,
                                      const std::vector<double>& target, const std::vector<double>& weights) {
  const std::size_t p = static_cast<std::size_t>(columns);
  const std::size_t m = target.size();
  // Sizes are checked only by this assert, which NDEBUG removes, so callers must pass matching
  // arrays.
  assert(design.size() == m * p && weights.size() == m);
  // Column-major copy, weighted and scaled to unit column norms.
  std::vector<double> a(m * p), b(m), scale(p, 0.0);
  for (std::size_t i = 0; i < m; ++i) {
    b[i] = weights[i] * target[i];
    for (std::size_t j = 0; j < p; ++j) a[j * m + i] = weights[i] * design[i * p + j];
  }
  for (std::size_t j = 0; j < p; ++j) {
    double norm2 = 0.0;
    for (std::size_t i = 0; i < m; ++i) norm2 += a[j * m + i] * a[j * m + i];
    scale[j] = norm2 > 0.0 ? 1.0 / std::sqrt(norm2) : 0.0;
    for (std::size_t i = 0; i < m; ++i) a[j * m + i] *= scale[j];
  }
  // Householder QR, applied to b as it goes.
  std::vector<double> diagonal(p, 0.0);
  for (std::size_t k = 0; k < p && k < m; ++k) {
    double norm2 = 0.0;
    for (std::size_t i = k; i < m; ++i) norm2 += a[k * m + i] * a[k * m + i];
    const double norm = std::sqrt(norm2);
    if (norm == 0.0) continue;
    // Taking the sign opposite to the pivot avoids cancellation in the subtraction below. A column
    // (3, 4) gives alpha = -5, v = (8, 4) and vnorm2 = 25 + 30 + 25 = 80.
    const double alpha = a[k * m + k] > 0.0 ? -norm : norm;
    a[k * m + k] -= alpha;
    const double vnorm2 = norm2 - 2.0 * alpha * (a[k * m + k] + alpha) + alpha * alpha;
    // The pivot slot of a now holds part of v, so the diagonal of R is kept separately.
    diagonal[k] = alpha;
    if (vnorm2 <= 0.0) continue;
    for (std::size_t j = k + 1; j < p; ++j) {
      double dot = 0.0;
      for (std::size_t i = k; i < m; ++i) dot += a[k * m + i] * a[j * m + i];
      const double f = 2.0 * dot / vnorm2;
      for (std::size_t i = k; i < m; ++i) a[j * m + i] -= f * a[k * m + i];
    }
    double dot = 0.0;
    for (std::size_t i = k; i < m; ++i) dot += a[k * m + i] * b[i];
    const double f = 2.0 * dot / vnorm2;
    for (std::size_t i = k; i < m; ++i) b[i] -= f * a[k * m + i];
  }
  // Back substitution; a negligible diagonal drops its column.
  double largest = 0.0;
  for (double d : diagonal) largest = std::fmax(largest, std::fabs(d));
  std::vector<double> c(p, 0.0);
  for (std::size_t kk = std::min(p, m); kk-- > 0;) {
    if (std::fabs(diagonal[kk]) <= 1e-13 * largest) continue;
    double v = b[kk];
    for (std::size_t j = kk + 1; j < p; ++j) v -= a[j * m + kk] * c[j];
    c[kk] = v / diagonal[kk];
  }
  // The solution belongs to the scaled columns; multiplying by the same factor returns it to the
  // original units.
  for (std::size_t j = 0; j < p; ++j) c[j] *= scale[j];
  return c;
}

}  // namespace unitroot
