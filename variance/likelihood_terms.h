#pragma once
// The per-row sums of the normal and Student-t log-likelihoods with their
// overflow guards, shared by the likelihood pass and the derivative pass so
// that both accept and refuse the same parameter points.
#include <cmath>
#include <cstdint>

#include "distributions/gamma_functions.h"
#include "variance/recursion_state.h"

namespace kestrel::variance {

inline constexpr double kLogTwoPi = 1.8378770664093453;
inline constexpr double kHalfLogPi = 0.5723649429247001;

struct DensitySums {
  double log_h = 0;                 // sum ln h (normal)
  double standardized_squares = 0;  // sum e^2 / h
  double t_first = 0;               // sum ln(v - 2) + ln h (Student t)
  double t_second = 0;              // sum ln(1 + e^2 / (h (v - 2)))
};

// The density of a pass: Student t when asked for and TDFI is not 0.
struct DensityChoice {
  bool student = false;
  double nu = 0;
  bool egarch = false;  // the EGARCH guard on sum ln h
};

// Adds one used row; false when a guard fails (written so that NaN fails).
inline bool AddUsedRowTerms(double e, double h, const DensityChoice& d, DensitySums& sums) {
  if (!(std::abs(e) <= kInnovationLimit) || !(std::abs(sums.standardized_squares) <= kSquareLimit))
    return false;
  if (d.egarch && !(std::abs(sums.log_h) <= kSquareLimit)) return false;
  const double e2 = e * e;
  if (std::abs(h) < 1 && !(e2 <= kInnovationLimit * std::abs(h))) return false;
  sums.standardized_squares += e2 / h;
  if (d.student) {
    if (!(std::abs(sums.t_first) <= kSquareLimit) || !(std::abs(sums.t_second) <= kSquareLimit)) return false;
    if (!(d.nu > 2) || !(h > 0)) return false;
    sums.t_first += std::log(d.nu - 2) + std::log(h);
    sums.t_second += std::log1p(e2 / (h * (d.nu - 2)));
  } else {
    if (!(std::abs(sums.log_h) <= kSquareLimit)) return false;
    sums.log_h += std::log(h);
  }
  return true;
}

// The log-likelihood of n used rows; NaN (the caller's failure) under
// Student t with no used row.
inline bool FinishLogLikelihood(const DensitySums& sums, std::int64_t used, const DensityChoice& d,
                                double& log_likelihood) {
  const double n = static_cast<double>(used);
  if (d.student) {
    if (used <= 0) return false;
    log_likelihood = n * (LogGamma((d.nu + 1) / 2) - LogGamma(d.nu / 2) - kHalfLogPi) - 0.5 * sums.t_first -
                     0.5 * (d.nu + 1) * sums.t_second;
  } else {
    log_likelihood = -0.5 * (sums.log_h + sums.standardized_squares + n * kLogTwoPi);
  }
  return true;
}

}  // namespace kestrel::variance
