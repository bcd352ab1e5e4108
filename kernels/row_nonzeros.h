#pragma once
// Looks at design rows that are mostly zeros (the rows of CLASS models: a
// few continuous values, one 1 per effect among many level columns, the
// response) at a cost that follows their nonzero values rather than their
// width. Runs of zeros are passed over many values at a time; what the
// nonzero values give is, to the last bit, what a look at every value gives.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kernels/vector_kernels.h"

namespace kestrel {

// What one look at a row says before it joins a cross-product matrix: the
// peak and the missing test of ScanMagnitudes (the same values), whether
// some value is not finite (an infinity, a NaN, a missing value), and where
// the values that are not zero (a NaN is not zero) lie: when they are at
// most positions.size(), `count` says how many and their positions fill
// `positions`, ascending; when there are more, `count` is
// positions.size() + 1 and `positions` holds nothing of use.
struct RowNonzeros {
  double peak = 0.0;
  bool missing = false;
  bool nonfinite = false;
  std::size_t count = 0;
};
RowNonzeros ListRowNonzeros(std::span<const double> row, std::span<std::uint32_t> positions) noexcept;

// FitDesignRow for one set of coefficients b over many rows. When every
// coefficient is finite (looked at once, here) a zero value's products are
// zeros, which FitDesignRow leaves out of the sum anyway, so the rows are
// passed over sixteen values at a time where all of them are 0: the same
// fitted value, to the last bit, and the same missing test. With a
// coefficient that is not finite every row takes FitDesignRow itself.
class DesignRowFit {
 public:
  explicit DesignRowFit(std::span<const double> b) noexcept;
  // FitDesignRow(row, b); b holds at least row.size() - 1 values.
  FittedRow operator()(std::span<const double> row) const noexcept;

 private:
  std::span<const double> b_;
  bool skips_zeros_ = false;
};

}  // namespace kestrel
