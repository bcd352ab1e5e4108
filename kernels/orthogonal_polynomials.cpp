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

  std::fill(scratch.begin(), scratch.begin() + n, 0.0);  // the previous column, initially 0
  for (int k = 0; k < reducedDegree; ++k) {
    double a = 0.0;
    double b = 0.0;
    double q = 0.0;
    for (int l = 0; l < n; ++l) {
      if (w[l] == 0.0) continue;
      const double t = centred(l);
      const double o = p(l, k);
      const double wto = w[l] * t * o;
      a += wto * o;
      b += scratch[l] * wto;
      q += t * (wto * o);
    }
    const double g = q - a * a - b * b;
    if (g < kSmallestNormal) return NumericStatus::kDegenerate;
    const double r = 1.0 / std::sqrt(g);
    for (int l = 0; l < n; ++l) {
      const double o = p(l, k);
      p(l, k + 1) = ((0.0 - a * r) + centred(l) * r) * o - b * r * scratch[l];
      scratch[l] = o;
    }
  }
  return NumericStatus::kSuccess;
}

}  // namespace kestrel
