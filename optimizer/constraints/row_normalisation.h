#pragma once
// Linear constraint rows brought to unit size before the optimiser sees
// them. A row and its right-hand side may be multiplied by any nonzero
// number without changing the constraint, but the optimiser's feasibility,
// activity and pivot tolerances are measured in the row's own units: a
// restriction written as 1e-20 x1 = 1e-20 x2 would look satisfied by any
// point and degenerate in every pivot, one written with 1e20 would never
// look satisfied. Each row and its right-hand side are therefore multiplied
// by the exact power of 2 that brings the row's largest coefficient into
// [1, 2): every rounding stays as it was, a row whose largest coefficient
// is already there is untouched, and the multipliers found for the
// normalised rows convert back exactly.
#include <span>
#include <vector>

namespace kestrel::optimizer {

struct NormalisedRows {
  std::vector<double> coefficients;  // n per row, as given
  std::vector<double> rhs;
  // Per row, the power of 2 the given row is of the normalised one:
  // given = factor x normalised. A multiplier of the normalised row is
  // factor times the given row's.
  std::vector<double> factors;
};

// `coefficients` holds n per row, one row per `rhs` value. A row of zeros
// (or one holding a value that is not finite) keeps the factor 1.
[[nodiscard]] NormalisedRows NormaliseLinearRows(std::span<const double> coefficients,
                                                 std::span<const double> rhs, int n);

}  // namespace kestrel::optimizer
