#include "optimizer/techniques/sqp_multipliers.h"

#include <cstddef>

#include "module/host/debug_assert.h"

namespace kestrel::optimizer {

namespace {
// A pivot at or below this is a dependent normal (the normals' products
// are of order 1 for the unit rows of bounds and the scaled rows here).
constexpr double kDependentPivot = 1e-12;
}  // namespace

void LeastSquaresMultipliers(std::span<const double> normals, std::span<const double> v,
                             std::span<double> system, std::span<double> lambda) {
  const int n = static_cast<int>(v.size());
  const int m = static_cast<int>(lambda.size());
  const std::size_t width = v.size();
  KESTREL_ASSERT(normals.size() >= lambda.size() * width &&
                 system.size() >= lambda.size() * (lambda.size() + 1));
  const std::span<double> a = system;  // m x (m + 1)
  const int stride = m + 1;
  for (int r = 0; r < m; ++r) {
    const std::span<const double> nr = normals.subspan(static_cast<std::size_t>(r) * width, width);
    for (int c = 0; c < m; ++c) {
      const std::span<const double> nc = normals.subspan(static_cast<std::size_t>(c) * width, width);
      double s = 0.0;
      for (int j = 0; j < n; ++j) s += nr[j] * nc[j];
      a[r * stride + c] = s;
    }
    double s = 0.0;
    for (int j = 0; j < n; ++j) s += nr[j] * v[j];
    a[r * stride + m] = s;
  }
  // Symmetric positive semidefinite: eliminate in order, skipping a pivot
  // that vanishes.
  for (int c = 0; c < m; ++c) {
    const double pivot = a[c * stride + c];
    if (!(pivot > kDependentPivot)) continue;
    for (int r = c + 1; r < m; ++r) {
      const double factor = a[r * stride + c] / pivot;
      for (int k = c; k <= m; ++k) a[r * stride + k] -= factor * a[c * stride + k];
    }
  }
  for (int r = m - 1; r >= 0; --r) {
    const double pivot = a[r * stride + r];
    if (!(pivot > kDependentPivot)) {
      lambda[r] = 0.0;
      continue;
    }
    double s = a[r * stride + m];
    for (int k = r + 1; k < m; ++k) s -= a[r * stride + k] * lambda[k];
    lambda[r] = s / pivot;
  }
}

}  // namespace kestrel::optimizer
