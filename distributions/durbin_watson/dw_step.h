#pragma once
// Step and number of terms of the Durbin-Watson inversion, chosen before
// any evaluation of the characteristic function.
//
// The p-value of the order-c statistic d is Pr(Q < 0), Q = e'(A_c - dI)e
// for the residuals e of a regression with p = e + f columns (f = 1 when
// one of them is the intercept). It is computed by the midpoint rule
//   Pr(Q < 0) = 1/2 - (1/pi) sum_{k=0..K} Im phi((k + 1/2) delta)/(k + 1/2).
// The eigenvalues of A_c - dI are known in closed form (A_c splits into c
// first-difference chains), and by interlacing the n - p eigenvalues of the
// residual form lie between two known subsets of them (the Durbin-Watson
// bounds). From those bounds alone come:
//   - Chernoff bounds on both tails of Q, which fix delta so that the
//     aliasing error of the midpoint rule stays below the step accuracy, or
//     show that the probability is 0 or 1 within the decision accuracy;
//   - a bound on |phi| that fixes K for the truncation accuracy.
#include <cstdint>
#include <span>

#include "module/numeric_status.h"

namespace kestrel {

struct DwStepProblem {
  std::int32_t n = 0;          // usable rows
  std::int32_t moved = 0;      // e: regression columns other than the intercept
  std::int32_t intercept = 0;  // f: 1 when the intercept is a regression column
  std::int32_t order = 1;      // c
  double statistic = 0;        // d
};

// What the eigenvalue bounds decide.
enum class DwDecision : std::int32_t { kProbabilityZero = -1, kIntegrate = 0, kProbabilityOne = 1 };

struct DwStepResult {
  DwDecision decision = DwDecision::kIntegrate;
  double step = 0;         // delta
  std::int32_t terms = 0;  // K: the sum runs over k = 0 .. K
};

// Statuses of DwDifferenceEigenvalues and DwEigenSeries: kSuccess,
// kTooFewRows (n <= e + f), kNoClearBracket (every bound bracket contains
// 0), kNoTermCount (the number of terms cannot be found), kNoConvergence (a
// search did not settle).

// Eigenvalues of A_c - d I in ascending order (n of them) into `eigenvalues`.
void DwDifferenceSpectrum(std::int32_t n, std::int32_t order, double statistic,
                          std::span<double> eigenvalues);

// The decision, or delta and K, for the accuracies `step_accuracy` (a) and
// `truncation_accuracy` (b); the decision accuracy is a + b. `work` holds 2n
// doubles. Returns one of the statuses above.
NumericStatus DwDifferenceEigenvalues(const DwStepProblem& problem, double step_accuracy,
                                      double truncation_accuracy, std::span<double> work,
                                      DwStepResult& result);

// One tail of Q = sum lambda_j chi2(1) over the ascending `lambda`: sign +1
// the upper tail, -1 the lower. When the tail beyond zero carries less than
// decision_accuracy, or when the mean lies far beyond zero on the other side
// and the tail is negligible, `sign` is left as it was (the tail decides the
// probability). Otherwise `step` = 2 pi / x with x the point beyond which the
// Chernoff bound of the tail is step_accuracy, and `sign` becomes 0.
// Returns kSuccess, or kNoConvergence when the Newton search does not settle.
NumericStatus DwEigenSeries(std::span<const double> lambda, double decision_accuracy, double step_accuracy,
                            double& step, std::int32_t& sign);

}  // namespace kestrel
