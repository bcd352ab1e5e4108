// The small dense solve by elimination with partial pivoting, against
// LAPACK's dgesv on the same systems, and its refusal of a singular one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "dense_oracle.h"
#include "kernels/small_dense_solve.h"

namespace kestrel {
namespace {

struct SolveCase {
  std::string name;
  std::vector<double> a;  // row by row
  std::vector<double> b;
};

void PrintTo(const SolveCase& c, std::ostream* os) { *os << c.name; }

// LAPACK's answer: dgesv reads columns, so it is handed the transpose.
std::vector<double> LapackAnswer(const SolveCase& c) {
  const int n = static_cast<int>(c.b.size());
  std::vector<double> columns(c.a.size());
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      columns[static_cast<std::size_t>(j * n + i)] = c.a[static_cast<std::size_t>(i * n + j)];
  std::vector<double> b = c.b;
  std::vector<int> pivots(static_cast<std::size_t>(n));
  int info = 0;
  const int one = 1;
  dgesv_(&n, &one, columns.data(), &n, pivots.data(), b.data(), &n, &info);
  EXPECT_EQ(info, 0);
  return b;
}

class SmallDenseSolve : public ::testing::TestWithParam<SolveCase> {};

TEST_P(SmallDenseSolve, AgreesWithLapack) {
  const SolveCase& c = GetParam();
  std::vector<double> a = c.a;
  std::vector<double> b = c.b;
  ASSERT_TRUE(SolveByPartialPivoting(a, b, 1e-12));
  const std::vector<double> expected = LapackAnswer(c);
  for (std::size_t i = 0; i < b.size(); ++i)
    EXPECT_NEAR(b[i], expected[i], 1e-12 * (1 + std::fabs(expected[i])));
}

INSTANTIATE_TEST_SUITE_P(
    Systems, SmallDenseSolve,
    ::testing::Values(
        SolveCase{"OneUnknown", {4.0}, {2.0}},
        // A zero in the first pivot's place: the rows must be exchanged.
        SolveCase{"NeedsRowExchange", {0.0, 2.0, 1.0, 3.0, 1.0, 0.5, 1.0, 1.0, 4.0}, {1.0, 2.0, 3.0}},
        SolveCase{"SymmetricFour",
                  {4.0, 1.0, 0.5, 0.2, 1.0, 3.0, 0.3, 0.1, 0.5, 0.3, 2.0, 0.4, 0.2, 0.1, 0.4, 1.5},
                  {1.0, -1.0, 0.5, 2.0}},
        SolveCase{"Unsymmetric", {1e-3, 1.0, 2.0, 1.0, 1e-3, 1.0, 3.0, 2.0, 1e-3}, {1.0, 0.0, -1.0}}),
    [](const ::testing::TestParamInfo<SolveCase>& param_info) { return param_info.param.name; });

// Two equal rows, and a pivot that is not a number: no answer.
TEST(SmallDenseSolveRefuses, SingularOrNotANumber) {
  std::vector<double> equal_rows{1.0, 2.0, 1.0, 2.0};
  std::vector<double> b{1.0, 1.0};
  EXPECT_FALSE(SolveByPartialPivoting(equal_rows, b, 1e-12));
  std::vector<double> not_a_number{std::numeric_limits<double>::quiet_NaN(), 1.0, 1.0, 1.0};
  std::vector<double> c{1.0, 1.0};
  EXPECT_FALSE(SolveByPartialPivoting(not_a_number, c, 0.0));
  std::vector<double> below_floor{1e-14, 0.0, 0.0, 1.0};
  std::vector<double> d{1.0, 1.0};
  EXPECT_FALSE(SolveByPartialPivoting(below_floor, d, 1e-12));
}

}  // namespace
}  // namespace kestrel
