#pragma once
// Linear constraint rows brought to unit size before the optimiser sees
// them, by the rule both optimisation paths share
// (interface/linear_row_unit.h): each row and its right-hand side divided
// by the exact power of 2 that brings the row's largest coefficient into
// [1, 2), so that the optimiser's tolerances see a restriction alike in
// whatever units it was written.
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
