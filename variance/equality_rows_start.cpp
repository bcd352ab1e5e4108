#include "variance/equality_rows_start.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "module/host/debug_assert.h"

namespace kestrel::variance {

namespace {

// A row missed by no more than this many machine epsilons of 1 + |b| holds
// to rounding: the own optimiser would not move the start for it.
constexpr double kRoundingEpsilons = 1e3;

}  // namespace

bool StartOffEqualityRows(const optimizer::LinearConstraintSet& set, std::span<const double> start) {
  const std::size_t n = start.size();
  const auto rows = static_cast<std::size_t>(set.equalityRows);
  if (rows == 0) return false;
  KESTREL_ASSERT(set.rhs.size() >= rows && set.coefficients.size() == set.rhs.size() * n);
  for (std::size_t row = 0; row < rows; ++row) {
    double value = 0.0;
    for (std::size_t j = 0; j < n; ++j) value += set.coefficients[row * n + j] * start[j];
    const double tolerance = kRoundingEpsilons * std::numeric_limits<double>::epsilon() *
                             (1.0 + std::fabs(set.rhs[row]));
    if (std::fabs(value - set.rhs[row]) > tolerance) return true;
  }
  return false;
}

}  // namespace kestrel::variance
