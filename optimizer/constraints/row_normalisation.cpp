#include "optimizer/constraints/row_normalisation.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>

#include "interface/linear_row_unit.h"

namespace kestrel::optimizer {

NormalisedRows NormaliseLinearRows(std::span<const double> coefficients, std::span<const double> rhs, int n) {
  const auto width = static_cast<std::size_t>(std::max(n, 0));
  assert(coefficients.size() == rhs.size() * width);
  NormalisedRows out;
  out.coefficients.assign(coefficients.begin(), coefficients.end());
  out.rhs.assign(rhs.begin(), rhs.end());
  out.factors.assign(rhs.size(), 1.0);
  // Only whole rows: a request whose sizes disagree is refused by its
  // reader, and nothing here reads past what it was given.
  const std::size_t rows = width == 0 ? 0 : std::min(rhs.size(), coefficients.size() / width);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::span<double> row(out.coefficients.data() + r * width, width);
    const int e = nuv::LinearRowUnitExponent(row);
    if (e == 0) continue;
    for (double& a : row) a = std::ldexp(a, -e);
    out.rhs[r] = std::ldexp(out.rhs[r], -e);
    out.factors[r] = std::ldexp(1.0, e);
  }
  return out;
}

}  // namespace kestrel::optimizer
