// Rows brought to unit size by exact powers of 2: the largest coefficient
// of each row lands in [1, 2), the right-hand side moves with it, the
// factor restores the row exactly, and a row already there, a row of zeros
// or one with a value that is not finite is left as given.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "optimizer/constraints/row_normalisation.h"

namespace kestrel::optimizer {
namespace {

TEST(NormaliseLinearRows, BringsEachRowsLargestCoefficientIntoOneToTwoExactly) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> rows = {1e20,  -1e20, 0.0,     // x1 = x2 written in units of 1e20
                                    1e-20, 3e-21, -2e-20,  // a tiny row
                                    1.5,   -1.0,  0.25,    // already at unit size
                                    0.0,   0.0,   0.0,     // no coefficient
                                    inf,   1.0,   0.0};
  const std::vector<double> rhs = {3e20, 1e-20, 2.0, 0.0, 1.0};
  const NormalisedRows out = NormaliseLinearRows(rows, rhs, 3);
  ASSERT_EQ(out.coefficients.size(), rows.size());
  ASSERT_EQ(out.rhs.size(), rhs.size());
  ASSERT_EQ(out.factors.size(), rhs.size());
  for (std::size_t r = 0; r < rhs.size(); ++r) {
    SCOPED_TRACE(r);
    const double f = out.factors[r];
    int e = 0;
    EXPECT_EQ(std::frexp(f, &e), 0.5);  // a power of 2
    double largest = 0.0;
    for (std::size_t j = 0; j < 3; ++j) {
      largest = std::max(largest, std::fabs(out.coefficients[r * 3 + j]));
      EXPECT_EQ(out.coefficients[r * 3 + j] * f, rows[r * 3 + j]);  // exact
    }
    EXPECT_EQ(out.rhs[r] * f, rhs[r]);
    if (r < 3) {
      EXPECT_GE(largest, 1.0);
      EXPECT_LT(largest, 2.0);
    } else {
      EXPECT_EQ(f, 1.0);
    }
  }
  EXPECT_EQ(out.factors[2], 1.0);
}

}  // namespace
}  // namespace kestrel::optimizer
