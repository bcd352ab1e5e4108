// Which rows of a likelihood covariance lose their standard errors: a free,
// estimated parameter whose variance is negative beyond the rounding of the
// matrix (its standard error showed as 0 with p < .0001). Variances of 0
// (a parameter held at a bound, or one active constraints determine, up to
// rounding) and small positive ones are kept, as are the rows of
// parameters not estimated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "interface/missing_values.h"
#include "kernels/packed_storage.h"
#include "variance/negative_variance_rows.h"

namespace kestrel::variance {
namespace {

using State = GarchParameterState;

struct RowsCase {
  const char* name;
  std::vector<double> diagonal;  // of order 3; off-diagonal entries 1e-9
  std::vector<State> states;
  std::string status;
  std::vector<int> missed;
};

void PrintTo(const RowsCase& c, std::ostream* out) { *out << c.name; }

class NegativeVarianceRows : public ::testing::TestWithParam<RowsCase> {};

TEST_P(NegativeVarianceRows, MissesOnlyNegativeVariancesOfFreeParameters) {
  const RowsCase& c = GetParam();
  constexpr int n = 3;
  std::vector<double> packed(PackedSize(n), 1e-9);
  for (int i = 0; i < n; ++i) packed[PackedIndex(i, i)] = c.diagonal[static_cast<std::size_t>(i)];
  const std::vector<double> before = packed;
  const std::vector<char> status(c.status.begin(), c.status.end());
  const std::vector<int> missed = MissNegativeVarianceRows(c.states, status, packed, nuv::kOrdinaryMissing);
  EXPECT_EQ(missed, c.missed);
  for (int i = 0; i < n; ++i) {
    const bool row_missed = std::find(missed.begin(), missed.end(), i) != missed.end();
    for (int j = 0; j <= i; ++j) {
      const bool missed_entry = row_missed || std::find(missed.begin(), missed.end(), j) != missed.end();
      const double value = packed[PackedIndex(i, j)];
      if (missed_entry) {
        EXPECT_TRUE(nuv::IsMissing(value)) << i << "," << j;
      } else {
        EXPECT_EQ(value, before[PackedIndex(i, j)]) << i << "," << j;
      }
    }
  }
}

constexpr State kFree = State::kFree;

INSTANTIATE_TEST_SUITE_P(
    Cases, NegativeVarianceRows,
    ::testing::Values(
        // The EGARCH kink: the regression coefficients' variances came out
        // -3.9e-5 and -1.6e-5 beside positive ones of about 1e-2.
        RowsCase{"KinkedRegression", {-3.9e-5, -1.6e-5, 0.0242}, {kFree, kFree, kFree}, "111", {0, 1}},
        RowsCase{"AllPositive", {1e-3, 2e-3, 0.02}, {kFree, kFree, kFree}, "111", {}},
        // Legitimately small standard errors stay.
        RowsCase{"SmallPositive", {1e-30, 4e-30, 9e-30}, {kFree, kFree, kFree}, "111", {}},
        // A parameter held at its bound: variance 0, standard error 0.
        RowsCase{"HeldAtBound", {0.0, 2e-3, 0.02}, {State::kAtLower, kFree, kFree}, "111", {}},
        // Negative only by rounding (a parameter the active constraints
        // determine): standard error 0 as before.
        RowsCase{"RoundingBelowZero", {-1e-19, 2e-3, 0.02}, {kFree, kFree, kFree}, "111", {}},
        // Not estimated ('0'), or held: its row is not this rule's.
        RowsCase{"NotEstimated", {-1e-3, 2e-3, 0.02}, {kFree, kFree, kFree}, "011", {}},
        RowsCase{"HeldNegative", {-1e-3, 2e-3, 0.02}, {State::kFixed, kFree, kFree}, "111", {}}),
    [](const ::testing::TestParamInfo<RowsCase>& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace kestrel::variance
