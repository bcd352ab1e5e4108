#pragma once
// Pre-sample values of the conditional-variance recursion: what the
// squared-innovation and variance histories hold before the first
// observation of a BY group.
#include <cstdint>
#include <span>
#include <vector>

namespace kestrel {

// The variance type as the model's option bytes give it.
struct VarianceType {
  bool egarch = false;        // ModelFlags::egarch
  bool egarch_level = false;  // ModelFlags::egarch_level: the start value is a level, not a log
  bool quadratic = false;     // 33
  bool threshold = false;     // 34
  bool power = false;         // 35
  bool default_type = false;  // 38
  bool no_constant = false;   // 39
  bool stationary = false;    // 42
  bool QuadraticLike() const { return quadratic || threshold || power; }
};

struct PresampleValues {
  std::vector<double> squared_innovations;  // Q values
  std::vector<double> variances;            // L = max(Q, P) values
  std::vector<double> work;                 // 2L + 3 values for the recursion
  double start = 0;                         // the start value s after its type's change
};

// The pre-sample histories from the start value s (the start-up variance
// parameter, or the OLS mean squared error), the variance constant and the
// ARCH and GARCH coefficients. Q and P are the largest ARCH and GARCH lags.
// Where the unconditional variance of the default or STATIONARY type has a
// denominator at or below zero (an unconstrained fit outside the stationary
// region) the histories start from s instead.
PresampleValues PresampleHistories(const VarianceType& type, double start, double constant,
                                   std::span<const double> arch, std::span<const double> garch,
                                   int largest_arch_lag, int largest_garch_lag);

}  // namespace kestrel
