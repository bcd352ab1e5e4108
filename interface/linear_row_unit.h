#pragma once
// The unit in which the optimisation engines take a linear constraint row.
// A row and its right-hand side may be multiplied by any nonzero number
// without changing the constraint, but an engine's feasibility, activity
// and pivot tolerances are measured in the row's own units: a restriction
// written as 1e-20 x1 = 1e-20 x2 would look satisfied by any point, one
// written with 1e20 would never look satisfied. Both optimisation paths,
// the module's own optimiser and the host's engine bridge, therefore hand
// their engine each row and its right-hand side divided by the exact power
// of 2 that brings the row's largest coefficient into [1, 2): every
// rounding stays as it was, a row whose largest coefficient is already
// there is untouched, and the multipliers found for the rows at that unit
// convert back exactly. The rule lives here, beside the records the two
// sides exchange, so that both apply the same one.
#include <algorithm>
#include <cmath>
#include <span>

namespace nuv {

// The exponent e of the power of 2 the row is divided by (row = 2^e x the
// row at unit size). 0 for a row already at unit size, a row of zeros, and
// a row holding a value that is not finite, which are all left as given.
// Dividing by 2^e is exact unless it underflows a coefficient far below
// the largest one, which is then negligible in the row anyway.
inline int LinearRowUnitExponent(std::span<const double> coefficients) {
  double largest = 0.0;
  for (const double a : coefficients) largest = std::max(largest, std::fabs(a));
  if (largest == 0.0 || !std::isfinite(largest)) return 0;
  return std::ilogb(largest);
}

}  // namespace nuv
