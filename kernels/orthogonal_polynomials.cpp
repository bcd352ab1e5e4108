#include "kernels/orthogonal_polynomials.h"
#include "module/machine_constants.h"

#include <algorithm>
#include <cmath>

namespace kestrel {
namespace {
constexpr double kSmallestNormal = machine::kSmallestNormal;
}  // namespace

NumericStatus OrthogonalPolynomials(std::span<const double> x, int n, int degree, std::span<const double> w,
                                    std::span<double> scratch, std::span<double> P) noexcept {
  if (degree == 0) degree = std::min(n, kOrthogonalPolynomialsDefaultColumns) - 1;
  if (P.data() == nullptr) return NumericStatus::kMissingOutput;

  bool anyWeight = false;
  for (int l = 0; l < n; ++l) {
    if (w[l] < 0.0) return NumericStatus::kNegativeWeight;
    if (w[l] != 0.0) anyWeight = true;
  }
  if (!anyWeight) return NumericStatus::kDegenerate;

  const long columns = static_cast<long>(degree) + 1;
  std::fill(P.begin(), P.begin() + static_cast<std::ptrdiff_t>(n * columns), 0.0);
  double totalWeight = 0.0;
  double pointSum = 0.0;
  for (int l = 0; l < n; ++l) {
    totalWeight += w[l];
    pointSum += x[l];
  }
  if (totalWeight < kSmallestNormal) return NumericStatus::kDegenerate;

  auto p = [&P, columns](long l, long k) -> double& { return P[static_cast<std::size_t>(l * columns + k)]; };
  const double constant = 1.0 / std::sqrt(totalWeight);
  for (int l = 0; l < n; ++l) p(l, 0) = constant;

  // Centring on the plain mean of all points (zero-weight points included)
  // keeps the recurrence well conditioned.
  const double mean = pointSum / n;
  auto centred = [&x, mean](long l) { return x[l] - mean; };

  // The number of distinct weighted points bounds the degree the data can
  // carry. Counted on the sorted values in scratch, in n log n: a search of
  // the values found so far took n^2 / 2 comparisons, half a second for the
  // 32769 points of the longest distributed lag. A NaN equals nothing, so
  // each counts on its own (and stays out of the sort, which needs an order).
  int weighted = 0;
  int distinct = 0;
  for (int l = 0; l < n; ++l) {
    if (w[l] == 0.0) continue;
    const double t = centred(l);
    if (std::isnan(t)) {
      ++distinct;
    } else {
      scratch[weighted++] = t;
    }
  }
  std::sort(scratch.begin(), scratch.begin() + weighted);
  for (int i = 0; i < weighted; ++i) distinct += i == 0 || scratch[i] != scratch[i - 1] ? 1 : 0;
  const int reducedDegree = std::min(degree, distinct - 1);

  // Column k + 1 is t times column k, orthogonalised against every column
  // so far and normalised (the Arnoldi form of the three-term recurrence).
  // In exact arithmetic only columns k and k - 1 have a component to remove,
  // which is all the recurrence removes; in floating point the columns it
  // does not touch come back through rounding and the loss compounds with
  // the degree: at 81 points and degree 80 the columns were far from
  // orthogonal and their regressors looked collinear. Projecting against all
  // columns, twice (classical Gram-Schmidt with one re-orthogonalisation
  // pass, which is enough for orthogonality to working precision), keeps the
  // columns orthonormal for any degree. Every operation acts on the values
  // at all points alike, so the values at the zero-weight points stay those
  // of the same polynomials. The leading coefficients stay positive, as in
  // the recurrence, so the basis is the same. scratch holds the projection
  // coefficients (at most n, since the degree is below the point count).
  constexpr int kProjectionPasses = 2;
  for (int k = 0; k < reducedDegree; ++k) {
    const long next = k + 1;
    for (int l = 0; l < n; ++l) p(l, next) = centred(l) * p(l, k);
    for (int pass = 0; pass < kProjectionPasses; ++pass) {
      std::fill(scratch.begin(), scratch.begin() + next, 0.0);
      for (int l = 0; l < n; ++l) {
        if (w[l] == 0.0) continue;
        const double scaled = w[l] * p(l, next);
        const double* row = &p(l, 0);
        for (long j = 0; j < next; ++j) scratch[static_cast<std::size_t>(j)] += scaled * row[j];
      }
      for (int l = 0; l < n; ++l) {
        const double* row = &p(l, 0);
        double projection = 0.0;
        for (long j = 0; j < next; ++j) projection += scratch[static_cast<std::size_t>(j)] * row[j];
        p(l, next) -= projection;
      }
    }
    double g = 0.0;
    for (int l = 0; l < n; ++l) {
      if (w[l] != 0.0) g += w[l] * p(l, next) * p(l, next);
    }
    if (g < kSmallestNormal) return NumericStatus::kDegenerate;
    const double r = 1.0 / std::sqrt(g);
    for (int l = 0; l < n; ++l) p(l, next) *= r;
  }
  return NumericStatus::kSuccess;
}

}  // namespace kestrel
