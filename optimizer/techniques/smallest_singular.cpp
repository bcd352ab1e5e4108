/*
 * Estimates how near a packed triangular factor is to singular without decomposing it. The forward
 * solve picks each right-hand-side sign greedily so that its solution grows, the backward solve
 * runs on that solution, and the ratio of the two norms is the estimate. The vector y serves as
 * workspace and result throughout.
 */
#include "optimizer/techniques/smallest_singular.h"

#include <algorithm>
#include <cmath>

#include "kernels/vector_kernels.h"
#include "module/host/debug_assert.h"
#include "module/machine_constants.h"
#include "optimizer/numerics/packed_kernels.h"

namespace kestrel::optimizer {

namespace {
constexpr double kMaxRescale = 0.01;
constexpr double kTinyPivot = machine::kSmallestNormal;

// Scales v and returns scalar scaled alike.
double Rescale(double s, std::span<double> v, double scalar) {
  for (double& value : v) value *= s;
  return scalar * s;
}
}  // namespace

double EstimateSmallestSingular(std::span<const double> L, std::span<double> y) {
  const int p = static_cast<int>(y.size());
  KESTREL_ASSERT(L.size() >= PackedSize(p));
  for (int i = 0; i < p; ++i) y[i] = 0.0;
  if (p <= 0) return 0.0;
  if (L[0] == 0.0) {
    y[0] = 1.0;
    return 0.0;
  }
  // Forward phase: y holds the partial sums of z.
  double e = std::fabs(L[0]);
  for (int k = 0; k < p; ++k) {
    const double lkk = L[PackedIndex(k, k)];
    e = std::fabs(e);
    // With e opposite in sign to y[k] the magnitudes add: e = 2 and y[k] = 3 give -2 - 3 = -5.
    if (y[k] > 0.0) e = -e;
    if (std::fabs(e - y[k]) > std::fabs(lkk))
      e = Rescale(std::min(kMaxRescale, std::fabs(lkk) / std::fabs(e - y[k])), y, e);
    const double wp = lkk == 0.0 ? 1.0 : (e - y[k]) / lkk;
    const double wm = lkk == 0.0 ? 1.0 : (-e - y[k]) / lkk;
    double sp = std::fabs(e - y[k]);
    double sm = std::fabs(e + y[k]);
    for (int i = k + 1; i < p; ++i) {
      const double lik = L[PackedIndex(i, k)];
      // Must read y[i] before the next line adds the wp term, since sm measures the -e choice.
      sm += std::fabs(y[i] + wm * lik);
      y[i] += wp * lik;
      sp += std::fabs(y[i]);
    }
    double component = wp;
    if (sm > sp) {
      // y already holds the wp update, so adding the difference converts it to the wm one.
      for (int i = k + 1; i < p; ++i) y[i] += (wm - wp) * L[PackedIndex(i, k)];
      component = wm;
    }
    y[k] = component;
  }
  double f = EuclideanNorm(p, 1, y.data());
  // Backward phase: L' y = z in place.
  for (int k = p - 1; k >= 0; --k) {
    const double lkk = L[PackedIndex(k, k)];
    // f shrinks together with y, which keeps f / norm unchanged by rescaling.
    if (std::fabs(y[k]) > std::fabs(lkk))
      f = Rescale(std::min(kMaxRescale, std::fabs(lkk) / std::fabs(y[k])), y, f);
    y[k] = std::fabs(lkk) < kTinyPivot ? 1.0 : y[k] / lkk;
    for (int j = 0; j < k; ++j) y[j] -= y[k] * L[PackedIndex(k, j)];
  }
  const double norm = EuclideanNorm(p, 1, y.data());
  if (norm <= kTinyPivot) return 0.0;
  for (int i = 0; i < p; ++i) y[i] /= norm;
  // For p = 1 and L = 2, z = 1 and y = 0.5, giving 2.
  return f / norm;
}

}  // namespace kestrel::optimizer
