// The engine's start moved into the region of its linear inequality rows:
// a start within every row is left as given to the last bit; a start
// beyond one ends strictly inside every row, within its bounds (off them by
// the engine's own push), with the equality rows kept; a region without a
// point leaves the start as given.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "host/extensions/nuvnlobr/row_feasible_start.h"

namespace {

using nuvhost::nuvnlobr::LinearRegion;
using nuvhost::nuvnlobr::MoveStartIntoRows;
using nuvhost::nuvnlobr::StartInRows;

constexpr double kInf = std::numeric_limits<double>::infinity();

struct RegionCase {
  std::string name;
  LinearRegion region;
  std::vector<double> start;
  StartInRows expected;
};

void PrintTo(const RegionCase& c, std::ostream* os) { *os << c.name; }

// GARCH(1,1)'s stationarity row on (omega, alpha, beta): -alpha - beta >=
// -0.999999989, omega > 0 and the coefficients >= 0.
LinearRegion StationaryGarch() {
  return LinearRegion{3, 0, {0, -1, -1}, {-0.999999989}, {1e-12, 0, 0}, {kInf, kInf, kInf}};
}

// Two rows meeting at a sharp angle, x1 + x2 <= 1 and x2 - 0.9 x1 >= 0.1,
// with x >= 0: a thin wedge near (0.47, 0.53).
LinearRegion Wedge() { return LinearRegion{2, 0, {-1, -1, -0.9, 1}, {-1, 0.1}, {0, 0}, {kInf, kInf}}; }

// The equality x1 + x2 + x3 = 1 (first), then x1 <= 0.2 as -x1 >= -0.2, x3
// fixed at 0.3 by its bounds.
LinearRegion EqualityAndFixed() {
  return LinearRegion{3, 1, {1, 1, 1, -1, 0, 0}, {1, -0.2}, {-kInf, -kInf, 0.3}, {kInf, kInf, 0.3}};
}

// x1 >= 2 and x1 <= 1: no point.
LinearRegion Empty() { return LinearRegion{1, 0, {1, -1}, {2, -1}, {-kInf}, {kInf}}; }

// A region only 1e-5 wide between its row and a bound: x1 <= 1e-5 with
// x1 >= 0, too thin for the first margin.
LinearRegion Thin() { return LinearRegion{1, 0, {-1}, {-1e-5}, {0}, {kInf}}; }

class MoveStartIntoRowsTest : public ::testing::TestWithParam<RegionCase> {};

TEST_P(MoveStartIntoRowsTest, EndsStrictlyInsideTheRowsOrLeavesTheStart) {
  const RegionCase& c = GetParam();
  std::vector<double> x = c.start;
  ASSERT_EQ(MoveStartIntoRows(c.region, x), c.expected);
  if (c.expected != StartInRows::kMoved) {
    for (std::size_t j = 0; j < x.size(); ++j) EXPECT_EQ(x[j], c.start[j]) << j;
    return;
  }
  const auto n = static_cast<std::size_t>(c.region.parameters);
  for (int r = 0; r < c.region.row_count(); ++r) {
    double value = 0;
    for (std::size_t j = 0; j < n; ++j) value += c.region.rows[static_cast<std::size_t>(r) * n + j] * x[j];
    const double rhs = c.region.rhs[static_cast<std::size_t>(r)];
    if (r < c.region.equalities) {
      EXPECT_NEAR(value, rhs, 2e-8) << "equality row " << r;
    } else {
      EXPECT_GT(value, rhs) << "row " << r;
    }
  }
  for (std::size_t j = 0; j < n; ++j) {
    const double l = c.region.lower[j];
    const double u = c.region.upper[j];
    if (l == u) {
      EXPECT_EQ(x[j], l) << j;
      continue;
    }
    if (std::isfinite(l)) {
      EXPECT_GT(x[j], l) << j;
    }
    if (std::isfinite(u)) {
      EXPECT_LT(x[j], u) << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Regions, MoveStartIntoRowsTest,
    ::testing::Values(
        RegionCase{"StationaryStartKeptToTheBit", StationaryGarch(), {0.1, 0.05, 0.9}, StartInRows::kInside},
        RegionCase{"NotStationaryStartMoved", StationaryGarch(), {1, 0.6, 0.6}, StartInRows::kMoved},
        RegionCase{"StartOnTheRowKept", Wedge(), {0.4, 0.6}, StartInRows::kInside},
        RegionCase{"BeyondBothRowsOfAWedge", Wedge(), {2, 0}, StartInRows::kMoved},
        RegionCase{
            "EqualityKeptAndFixedParameterHeld", EqualityAndFixed(), {0.5, 0.2, 0.3}, StartInRows::kMoved},
        RegionCase{"ThinRegionTakesASmallerMargin", Thin(), {1}, StartInRows::kMoved},
        RegionCase{"EmptyRegionLeavesTheStart", Empty(), {0}, StartInRows::kNotFound}),
    [](const ::testing::TestParamInfo<RegionCase>& case_info) { return case_info.param.name; });

// The move is the least one along the row's normal when no bound is in the
// way: GARCH's (alpha, beta) = (0.6, 0.6) goes to equal values, off the row
// by the first margin, 1e-2 max(|a|, |b|) = 1e-2 sqrt(2).
TEST(MoveStartIntoRows, ANotStationaryStartGoesStraightBackAcrossTheRow) {
  std::vector<double> x{1, 0.6, 0.6};
  ASSERT_EQ(MoveStartIntoRows(StationaryGarch(), x), StartInRows::kMoved);
  EXPECT_EQ(x[0], 1.0);
  EXPECT_EQ(x[1], x[2]);
  EXPECT_NEAR(x[1] + x[2], 0.999999989 - 1e-2 * std::sqrt(2.0), 1e-12);
}

}  // namespace
