/*
 * Solves a square row-major system by Gaussian elimination with row exchanges, then back
 * substitution. The solution replaces b and the elimination overwrites a.
 */
#include "kernels/small_dense_solve.h"

#include <cmath>
#include <cstddef>
#include <utility>

#include "module/host/debug_assert.h"

namespace kestrel {

bool SolveByPartialPivoting(std::span<double> a, std::span<double> b, double pivot_floor) {
  const std::size_t n = b.size();
  KESTREL_ASSERT(a.size() == n * n);
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < n; ++r) {
      if (std::fabs(a[r * n + c]) > std::fabs(a[pivot * n + c])) pivot = r;
    }
    // Written as a negation so that a NaN pivot fails too. On failure a and b may already be
    // partly reduced.
    if (!(std::fabs(a[pivot * n + c]) > pivot_floor)) return false;
    if (pivot != c) {
      for (std::size_t j = 0; j < n; ++j) std::swap(a[c * n + j], a[pivot * n + j]);
      std::swap(b[c], b[pivot]);
    }
    for (std::size_t r = c + 1; r < n; ++r) {
      const double factor = a[r * n + c] / a[c * n + c];
      for (std::size_t j = c; j < n; ++j) a[r * n + j] -= factor * a[c * n + j];
      b[r] -= factor * b[c];
    }
  }
  // Counts down without wrapping the unsigned index. Reduced rows (4, 4 | 12) and (0, 2 | 2) give
  // 1, then (12 - 4) / 4 = 2.
  for (std::size_t c = n; c-- > 0;) {
    double sum = b[c];
    for (std::size_t j = c + 1; j < n; ++j) sum -= a[c * n + j] * b[j];
    b[c] = sum / a[c * n + c];
  }
  return true;
}

}  // namespace kestrel
