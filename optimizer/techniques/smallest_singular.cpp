#include "optimizer/techniques/smallest_singular.h"

#include <algorithm>
#include <cmath>

#include "kernels/vector_kernels.h"
#include "module/machine_constants.h"
#include "optimizer/numerics/packed_kernels.h"

namespace kestrel::optimizer {

namespace {
constexpr double kMaxRescale = 0.01;
constexpr double kTinyPivot = machine::kSmallestNormal;

void Rescale(int p, double s, double* v, double* scalar) {
  for (int i = 0; i < p; ++i) v[i] *= s;
  *scalar *= s;
}
}  // namespace

void EstimateSmallestSingular(int p, const double* L, double* estimate, double* y) {
  for (int i = 0; i < p; ++i) y[i] = 0.0;
  *estimate = 0.0;
  if (p <= 0) return;
  if (L[0] == 0.0) {
    y[0] = 1.0;
    return;
  }
  // Forward phase: y holds the partial sums of z.
  double e = std::fabs(L[0]);
  for (int k = 0; k < p; ++k) {
    const double lkk = L[PackedIndex(k, k)];
    e = std::fabs(e);
    if (y[k] > 0.0) e = -e;
    if (std::fabs(e - y[k]) > std::fabs(lkk))
      Rescale(p, std::min(kMaxRescale, std::fabs(lkk) / std::fabs(e - y[k])), y, &e);
    const double wp = lkk == 0.0 ? 1.0 : (e - y[k]) / lkk;
    const double wm = lkk == 0.0 ? 1.0 : (-e - y[k]) / lkk;
    double sp = std::fabs(e - y[k]);
    double sm = std::fabs(e + y[k]);
    for (int i = k + 1; i < p; ++i) {
      const double lik = L[PackedIndex(i, k)];
      sm += std::fabs(y[i] + wm * lik);
      y[i] += wp * lik;
      sp += std::fabs(y[i]);
    }
    double component = wp;
    if (sm > sp) {
      for (int i = k + 1; i < p; ++i) y[i] += (wm - wp) * L[PackedIndex(i, k)];
      component = wm;
    }
    y[k] = component;
  }
  double f = EuclideanNorm(p, 1, y);
  // Backward phase: L' y = z in place.
  for (int k = p - 1; k >= 0; --k) {
    const double lkk = L[PackedIndex(k, k)];
    if (std::fabs(y[k]) > std::fabs(lkk))
      Rescale(p, std::min(kMaxRescale, std::fabs(lkk) / std::fabs(y[k])), y, &f);
    y[k] = std::fabs(lkk) < kTinyPivot ? 1.0 : y[k] / lkk;
    for (int j = 0; j < k; ++j) y[j] -= y[k] * L[PackedIndex(k, j)];
  }
  const double norm = EuclideanNorm(p, 1, y);
  if (norm > kTinyPivot) {
    *estimate = f / norm;
    for (int i = 0; i < p; ++i) y[i] /= norm;
  }
}

}  // namespace kestrel::optimizer
