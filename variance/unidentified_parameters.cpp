#include "variance/unidentified_parameters.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"
#include "module/sizes.h"
#include "optimizer/numerics/reorthogonalize.h"

namespace kestrel::variance {

namespace {

// A direction whose remaining norm (of a unit vector) falls below this
// after the ones before it are projected out is already spanned by them.
constexpr double kSpannedNorm = 1e-6;

// Shares this close are equal (rounding of the eigenvectors): the later
// parameter is taken.
constexpr double kEqualShare = 1e-8;

using Basis = std::vector<std::vector<double>>;

// An orthonormal basis of the span of `vectors`: each is re-orthogonalised
// against those kept before it, and kept when enough of it is left.
Basis Orthonormalize(const Basis& vectors) {
  Basis basis;
  if (vectors.empty()) return basis;
  const int m = static_cast<int>(vectors.front().size());
  std::vector<double> columns;  // the basis again, column after column
  std::vector<double> coefficients(vectors.size());
  std::vector<double> work(vectors.front().size());
  for (std::vector<double> v : vectors) {
    KESTREL_ASSERT(static_cast<int>(v.size()) == m);
    const double original = std::sqrt(DotProduct(v, v));
    if (!(original > 0.0) || !std::isfinite(original)) continue;
    const optimizer::ReorthogonalizeOutcome left = optimizer::Reorthogonalize(
        optimizer::OrthonormalColumns{columns.data(), m, nullptr}, m, static_cast<int>(basis.size()), v, 1,
        coefficients, 1, work, {});
    if (left.result != optimizer::ReorthogonalizeResult::kSuccess || !(left.norm > kSpannedNorm * original)) {
      continue;
    }
    columns.insert(columns.end(), v.begin(), v.end());
    basis.push_back(std::move(v));
  }
  return basis;
}

}  // namespace

std::vector<int> UnidentifiedParameters(std::span<const double> directions, int count, int n) {
  KESTREL_ASSERT(count >= 0 && n >= 0);
  KESTREL_ASSERT(directions.size() >= sizes::Index(count) * sizes::Index(n));
  Basis vectors;
  for (int r = 0; r < count; ++r) {
    const auto first = directions.begin() + static_cast<std::ptrdiff_t>(sizes::Index(r) * sizes::Index(n));
    vectors.emplace_back(first, first + n);
  }
  Basis basis = Orthonormalize(vectors);
  std::vector<int> taken;
  while (!basis.empty()) {
    // The share of the directions in parameter j: |P e_j|^2, P the
    // projection on their span. The shares sum to the basis size, so the
    // largest is at least size / n.
    int chosen = -1;
    double largest = -1.0;
    for (int j = 0; j < n; ++j) {
      double share = 0.0;
      for (const std::vector<double>& b : basis) share += b[sizes::Index(j)] * b[sizes::Index(j)];
      if (share >= largest * (1.0 - kEqualShare)) {
        largest = share;
        chosen = j;
      }
    }
    taken.push_back(chosen);
    // The directions with component 0 at `chosen`: eliminate it with the
    // basis vector that holds most of it, which then leaves the span.
    const auto at = sizes::Index(chosen);
    std::size_t pivot = 0;
    for (std::size_t b = 1; b < basis.size(); ++b) {
      if (std::fabs(basis[b][at]) > std::fabs(basis[pivot][at])) pivot = b;
    }
    Basis reduced;
    for (std::size_t b = 0; b < basis.size(); ++b) {
      if (b == pivot) continue;
      std::vector<double> v = basis[b];
      const double factor = v[at] / basis[pivot][at];
      for (std::size_t i = 0; i < v.size(); ++i) v[i] -= factor * basis[pivot][i];
      v[at] = 0.0;
      reduced.push_back(std::move(v));
    }
    basis = Orthonormalize(reduced);
  }
  std::sort(taken.begin(), taken.end());
  return taken;
}

}  // namespace kestrel::variance
