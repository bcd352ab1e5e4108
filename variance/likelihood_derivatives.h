#pragma once
// The analytic derivatives of the log-likelihood of a GARCH-family model
// (every type, normal or Student t, AR errors, ARCH-in-mean, HETERO terms,
// an estimated start-up variance) with respect to every parameter, by one
// pass over the rows that also evaluates the log-likelihood itself, with
// the same guards as garch_likelihood.h.
//
// Score of a used row, R = e^2, dR = 2 e de, dh from variance_derivative.h:
//   normal:    s = ((R/h - 1) dh - dR) / (2h)
//   Student t: s = (-dh - (v+1)/Q (dR - dh R/h)) / (2h),  Q = v - 2 + R/h,
//              s_TDFI = v^2/2 (ln(1 + R/(h(v-2))) + 1/(v-2) - (v+1)R/((v-2)Qh))
//                       - v^2/2 (digamma((v+1)/2) - digamma(v/2))
// The gradient is the sum of the scores; the outer-product matrix the sum
// of s s' (packed, lower triangle by rows); a score row is the n scores
// followed by 1.0. These are derivatives of the log-likelihood itself: a
// minimiser of -log L negates the gradient.
#include <cstdint>
#include <span>

#include "variance/likelihood_kinks.h"
#include "variance/parameter_layout.h"
#include "variance/variance_rows.h"
#include "variance/variance_workspace.h"

namespace kestrel::variance {

struct DerivativeOutputs {
  std::span<double> gradient;       // n, or empty
  std::span<double> outer_product;  // n(n+1)/2, or empty
  std::span<double> score_rows;     // room for rows of n + 1, or empty
  // When not null, and the variance has a kink (likelihood_kinks.h): the
  // rows whose innovation lies on it are added to the search.
  KinkSearch* kinks = nullptr;
};

struct DerivativeResult {
  bool ok = false;
  double log_likelihood = 0;  // the missing value when the pass failed
  std::int64_t scored_rows = 0;
  std::int64_t score_rows_written = 0;  // at most what score_rows holds
};

// On failure the outputs hold partial sums and must not be used.
DerivativeResult ComputeLikelihoodDerivatives(const VarianceModelSettings& settings,
                                              std::span<const double> parameters, const VarianceRows& rows,
                                              VarianceWorkspace& work, const DerivativeOutputs& outputs);

}  // namespace kestrel::variance
