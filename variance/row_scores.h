#pragma once
// The scores of one used row of the derivative pass (likelihood_derivatives.h
// gives the formulas), in pieces that the general row loop and the
// register-held loop of one_lag_garch_rows.h share, so that both form the
// same numbers by the same operations.
#include <cmath>
#include <cstddef>

#include "variance/likelihood_terms.h"

namespace kestrel::variance {

struct StudentScore {
  double nu = 0;
  double digamma_difference = 0;  // digamma((v+1)/2) - digamma(v/2)
};

// s_j = a dh_j + b de_j; q = v - 2 + e^2/h under Student t (else 0).
struct RowScoreWeights {
  double a = 0;
  double b = 0;
  double q = 0;
};

inline RowScoreWeights ComputeRowScoreWeights(const DensityChoice& density, const StudentScore& t, double e,
                                              double h) {
  RowScoreWeights w;
  const double r = e * e;
  const double inv_h = 1 / h;
  const double r_over_h = r * inv_h;
  if (!density.student) {
    w.a = 0.5 * inv_h * (r_over_h - 1);
    w.b = -e * inv_h;
  } else {
    w.q = t.nu - 2 + r_over_h;
    const double c = (t.nu + 1) / w.q;
    w.a = 0.5 * inv_h * (c * r_over_h - 1);
    w.b = -c * e * inv_h;
  }
  return w;
}

// score := a dh + b de, added to `gradient` when it is not null; then
// de *= square (2e turns de into d(e^2) for the GARCH type's ring). The
// four vectors never overlap.
template <std::size_t kWidth>
inline void FormRowScores(const RowScoreWeights& w, std::size_t count, const double* __restrict dh,
                          double* __restrict de, double* __restrict score, double* __restrict gradient,
                          double square) {
  const std::size_t n = kWidth != 0 ? kWidth : count;
  if (gradient == nullptr) {
    for (std::size_t j = 0; j < n; ++j) {
      score[j] = w.a * dh[j] + w.b * de[j];
      de[j] *= square;
    }
  } else {
    for (std::size_t j = 0; j < n; ++j) {
      const double sj = w.a * dh[j] + w.b * de[j];
      score[j] = sj;
      gradient[j] += sj;
      de[j] *= square;
    }
  }
}

// The score of TDFI under Student t.
inline double StudentDegreesScore(const StudentScore& t, const RowScoreWeights& w, double e, double h) {
  const double r = e * e;
  const double nu = t.nu;
  const double half_nu2 = 0.5 * nu * nu;
  return half_nu2 * (std::log1p(r / (h * (nu - 2))) + 1 / (nu - 2) - (nu + 1) * r / ((nu - 2) * w.q * h)) -
         half_nu2 * t.digamma_difference;
}

// packed += s s' (lower triangle by rows).
template <std::size_t kWidth>
inline void AddScoreOuterProduct(std::size_t count, const double* __restrict s, double* __restrict packed) {
  const std::size_t n = kWidth != 0 ? kWidth : count;
  std::size_t at = 0;
#pragma GCC unroll 16
  for (std::size_t i = 0; i < n; ++i) {
    const double si = s[i];
#pragma GCC unroll 16
    for (std::size_t j = 0; j <= i; ++j) packed[at++] += si * s[j];
  }
}

}  // namespace kestrel::variance
