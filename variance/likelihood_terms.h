#pragma once
// The per-row sums of the normal and Student-t log-likelihoods with their
// overflow guards, shared by the likelihood pass and the derivative pass so
// that both accept and refuse the same parameter points.
#include <cmath>
#include <cstdint>
#include <numbers>

#include "distributions/gamma_functions.h"
#include "variance/recursion_state.h"

namespace kestrel::variance {

inline constexpr double kLogTwoPi = 1.8378770664093453;
inline constexpr double kHalfLogPi = 0.5723649429247001;

// sum ln x over positive x within [kSmallestVariance, kLargestVariance],
// formed as a product whose binary exponent is taken out every eight
// factors: one logarithm per pass instead of one per row. Eight factors of
// at most 2^40 (or at least 2^-40) keep the product well inside the range
// of a double; the rounding of the product adds about sqrt(n) units in the
// last place to the sum.
class LogSum {
 public:
  void Add(double x) {
    product_ *= x;
    if (++pending_ == 8) Normalise();
  }
  double Value() const { return std::log(product_) + static_cast<double>(exponent_) * std::numbers::ln2; }

 private:
  void Normalise() {
    int e = 0;
    product_ = std::frexp(product_, &e);
    exponent_ += e;
    pending_ = 0;
  }
  double product_ = 1;
  std::int64_t exponent_ = 0;
  int pending_ = 0;
};

// The sums of a pass. The variances of used rows lie within
// [kSmallestVariance, kLargestVariance], so |sum ln h| stays below 28 n and
// needs no overflow guard.
struct DensitySums {
  LogSum log_h;                     // sum ln h
  double standardized_squares = 0;  // sum e^2 / h
  double t_second = 0;              // sum ln(1 + e^2 / (h (v - 2))) (Student t)
};

// The density of a pass: Student t when asked for and TDFI is not 0.
struct DensityChoice {
  bool student = false;
  double nu = 0;
};

// Adds one used row; false when a guard fails (written so that NaN fails).
inline bool AddUsedRowTerms(double e, double h, const DensityChoice& d, DensitySums& sums) {
  if (!(std::abs(e) <= kInnovationLimit) || !(std::abs(sums.standardized_squares) <= kSquareLimit)) {
    return false;
  }
  if (!InClosedRange(h, kSmallestVariance, kLargestVariance)) return false;
  const double e2 = e * e;
  if (h < 1 && !(e2 <= kInnovationLimit * h)) return false;
  sums.standardized_squares += e2 / h;
  if (d.student) {
    if (!(std::abs(sums.t_second) <= kSquareLimit) || !(d.nu > 2)) return false;
    sums.t_second += std::log1p(e2 / (h * (d.nu - 2)));
  }
  sums.log_h.Add(h);
  return true;
}

// AddUsedRowTerms under the normal density, for a caller that has formed
// e^2 / h (as e * e / h) beforehand: the same tests, the same sums.
inline bool AddUsedRowTermsGivenRatio(double e, double h, double ratio, DensitySums& sums) {
  if (!(std::abs(e) <= kInnovationLimit) || !(std::abs(sums.standardized_squares) <= kSquareLimit)) {
    return false;
  }
  if (!InClosedRange(h, kSmallestVariance, kLargestVariance)) return false;
  const double e2 = e * e;
  if (h < 1 && !(e2 <= kInnovationLimit * h)) return false;
  sums.standardized_squares += ratio;
  sums.log_h.Add(h);
  return true;
}

// The log-likelihood of n used rows; NaN (the caller's failure) under
// Student t with no used row.
inline bool FinishLogLikelihood(const DensitySums& sums, std::int64_t used, const DensityChoice& d,
                                double& log_likelihood) {
  const double n = static_cast<double>(used);
  if (d.student) {
    if (used <= 0) return false;
    const double t_first = n * std::log(d.nu - 2) + sums.log_h.Value();
    log_likelihood = n * (LogGammaHalfStep(d.nu / 2) - kHalfLogPi) - 0.5 * t_first -
                     0.5 * (d.nu + 1) * sums.t_second;
  } else {
    log_likelihood = -0.5 * (sums.log_h.Value() + sums.standardized_squares + n * kLogTwoPi);
  }
  return true;
}

}  // namespace kestrel::variance
