// Where each variance process starts its own parameters, the bound its
// shape parameter takes and the points its second starts try: the values
// the start code and the grids produce are those the process's description
// gives, and those the fits have always used (THETA 1e-6; LAMBDA 1, where
// h^lambda is h and the first pass that of GARCH; LAMBDA above 0, where
// h = S^(1/lambda) is defined; EGARCH's grid of EGARCH1, EARCH1 and THETA;
// PGARCH's point off the edge |PARCHB1| = 1; the second-set values a
// further lag moved off its bound tries).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "optimizer/context/context_records.h"
#include "tests/variance/intercept_variance_shape.h"
#include "variance/arch_weight_constraints.h"
#include "variance/grid_second_start.h"
#include "variance/lag_spread_grid.h"
#include "variance/processes/process_registry.h"
#include "variance/second_starts.h"
#include "variance/variance_constraint_set.h"
#include "variance/variance_start_values.h"

namespace kestrel::variance {
namespace {

using Lags = std::vector<std::int32_t>;
using Vec = std::vector<double>;
constexpr double kNoBound = std::numeric_limits<double>::quiet_NaN();

struct ShapeStartCase {
  const char* title;
  VarianceFamily family;
  VarianceModelType type;
  int shape_at;        // THETA or LAMBDA in intercept, GARCH(1,1); -1: none
  double start;        // its start value
  double lower_bound;  // its lower bound; NaN: none
};

void PrintTo(const ShapeStartCase& test_case, std::ostream* out) { *out << test_case.title; }

class ProcessShapeStarts : public ::testing::TestWithParam<ShapeStartCase> {};

TEST_P(ProcessShapeStarts, StartAndBoundOfTheShapeParameterAreTheProcesses) {
  const ShapeStartCase& c = GetParam();
  const Lags one = {1};
  const VarianceModelShape shape = testing_shapes::InterceptThenVariance(one, one, c.family);
  const VarianceProcess& process = ProcessOf(c.type);
  ASSERT_EQ(&ProcessOfFamily(c.family), &process);
  Vec parameters(static_cast<std::size_t>(shape.parameter_count), 0.25);
  const StartValueOutcome outcome = SetVarianceStartValues(shape, {.saved_mse = 2.0}, parameters, 0.0);
  EXPECT_EQ(outcome.unusable_position, -1);
  const VarianceConstraintSet set = BuildVarianceConstraintSet(shape, {});
  const VarianceParameterPositions at = PositionsOf(shape);
  EXPECT_EQ(std::max(at.theta, at.lambda), c.shape_at);
  if (c.shape_at < 0) {
    EXPECT_FALSE(process.HasShape());
    return;
  }
  const auto j = static_cast<std::size_t>(c.shape_at);
  EXPECT_EQ(parameters[j], c.start);
  EXPECT_EQ(process.starts.shape_start, c.start);
  const bool bounded = !std::isnan(c.lower_bound);
  EXPECT_EQ(process.starts.shape_bound == ShapeBound::kPositive, bounded);
  if (bounded) {
    EXPECT_EQ(set.lower[j], c.lower_bound);
    EXPECT_GT(parameters[j], set.lower[j]);
  } else {
    EXPECT_EQ(set.lower[j], optimizer::kNoLowerBound);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Processes, ProcessShapeStarts,
    ::testing::Values(ShapeStartCase{"garch", VarianceFamily::kNelsonCao, VarianceModelType::kGarch, -1, 0,
                                     0},
                      ShapeStartCase{"egarch", FamilyOfProcess(VarianceModelType::kEgarch),
                                     VarianceModelType::kEgarch, 4, 1e-6, kNoBound},
                      ShapeStartCase{"qgarch", FamilyOfProcess(VarianceModelType::kQgarch),
                                     VarianceModelType::kQgarch, -1, 0, 0},
                      ShapeStartCase{"tgarch", FamilyOfProcess(VarianceModelType::kTgarch),
                                     VarianceModelType::kTgarch, -1, 0, 0},
                      ShapeStartCase{"pgarch", FamilyOfProcess(VarianceModelType::kPgarch),
                                     VarianceModelType::kPgarch, 5, 1.0, kPositiveMargin}),
    [](const ::testing::TestParamInfo<ShapeStartCase>& case_info) {
      return std::string(case_info.param.title);
    });

// EGARCH(1,1): intercept, the constant of ln h, EARCH1, EGARCH1, THETA. The
// grid is EGARCH1 {0.9, 0.97} x EARCH1 {0.1, 0.25} x THETA {the end's,
// -0.3, 0.3}, the constant scaled to keep omega / (1 - EGARCH1).
TEST(ProcessGridStarts, EgarchGridIsItsDescriptionsPoints) {
  const Lags one = {1};
  const VarianceModelShape shape = testing_shapes::InterceptThenVariance(
      one, one, FamilyOfProcess(VarianceModelType::kEgarch));
  const SecondStartLayout layout = SecondStartLayoutOf(shape);
  EXPECT_EQ(layout.starts.grid, PersistenceGrid::kLogVariance);
  const VarianceConstraintSet set = BuildVarianceConstraintSet(shape, {});
  const Vec end = {0.1, -0.2, 0.2, 0.6, 0.05};
  const auto points = GridStarts(layout, end, set.AsLinearConstraintSet());
  std::set<std::vector<double>> got;
  for (const Vec& point : points) {
    ASSERT_EQ(point.size(), end.size());
    EXPECT_EQ(point[0], end[0]);
    EXPECT_NEAR(point[1] / (1.0 - point[3]), end[1] / (1.0 - end[3]), 1e-14);
    got.insert({point[3], point[2], point[4]});
  }
  std::set<std::vector<double>> want;
  for (double garch : {0.9, 0.97}) {
    for (double arch : {0.1, 0.25}) {
      for (double theta : {0.05, -0.3, 0.3}) want.insert({garch, arch, theta});
    }
  }
  EXPECT_EQ(points.size(), 12u);
  EXPECT_EQ(got, want);
  const ProcessStarts& described = ProcessOf(VarianceModelType::kEgarch).starts;
  EXPECT_EQ(described.grid_garch, (std::array<double, 2>{0.9, 0.97}));
  EXPECT_EQ(described.grid_shape, (std::array<double, 2>{-0.3, 0.3}));
}

// PGARCH(1,1): intercept, ARCH0, PARCHA1, PARCHB1, PGARCH1, LAMBDA. An end
// within 0.01 of the edge |PARCHB1| = 1 gives the point PARCHB1 +-0.5 (the
// end's sign), LAMBDA 0.3, with the level of the variance
// (omega / (1 - persistence))^(1 / LAMBDA) where the end had it.
TEST(ProcessGridStarts, PgarchEdgePointIsItsDescriptions) {
  const Lags one = {1};
  const VarianceModelShape shape = testing_shapes::InterceptThenVariance(
      one, one, FamilyOfProcess(VarianceModelType::kPgarch));
  const SecondStartLayout layout = SecondStartLayoutOf(shape);
  EXPECT_TRUE(layout.starts.second_set_edges);
  EXPECT_EQ(layout.first_asymmetry, 3);
  EXPECT_EQ(layout.power, 5);
  const VarianceConstraintSet constraints = BuildVarianceConstraintSet(shape, {});
  const optimizer::LinearConstraintSet set = constraints.AsLinearConstraintSet();
  for (double side : {1.0, -1.0}) {
    const Vec end = {0.1, 0.05, 0.1, side * 0.995, 0.8, 0.8};
    const auto points = PowerEdgeGridStarts(layout, end, set);
    ASSERT_EQ(points.size(), 1u) << side;
    const Vec& point = points.front();
    EXPECT_EQ(point[3], side * 0.5);
    EXPECT_EQ(point[5], 0.3);
    EXPECT_NEAR(std::pow(point[1] / (1.0 - 0.9), 1.0 / 0.3), std::pow(0.05 / (1.0 - 0.9), 1.0 / 0.8), 1e-13);
    EXPECT_EQ(point[2], end[2]);
    EXPECT_EQ(point[4], end[4]);
  }
  // Off the edge, or for a process whose second set has none: no point.
  EXPECT_TRUE(PowerEdgeGridStarts(layout, Vec{0.1, 0.05, 0.1, 0.9, 0.8, 0.8}, set).empty());
  const VarianceModelShape qgarch = testing_shapes::InterceptThenVariance(
      one, one, FamilyOfProcess(VarianceModelType::kQgarch));
  EXPECT_EQ(SecondStartLayoutOf(qgarch).first_asymmetry, -1);
}

// ARCH(2) with GARCH1: a second ARCH lag held at 0 takes 0.1 and 0.25 of
// the first lag's coefficient, with its second-set value at each of the
// process's (PGARCH's asymmetries, QGARCH's shifts) or kept (TGARCH).
struct SpreadCase {
  const char* title;
  VarianceFamily family;
  std::vector<double> second_set_values;  // the values tried; empty: the end's kept
};

void PrintTo(const SpreadCase& test_case, std::ostream* out) { *out << test_case.title; }

class ProcessSpreadStarts : public ::testing::TestWithParam<SpreadCase> {};

TEST_P(ProcessSpreadStarts, FurtherLagTakesItsProcessesSecondSetValues) {
  const SpreadCase& c = GetParam();
  const VarianceModelShape shape = testing_shapes::InterceptThenVariance(Lags{1, 2}, Lags{1}, c.family);
  const SecondStartLayout layout = SecondStartLayoutOf(shape);
  ASSERT_EQ(layout.further_arch.size(), 1u);
  const int second_set = layout.further_arch.front().second_set;
  const VarianceConstraintSet constraints = BuildVarianceConstraintSet(shape, {});
  const optimizer::LinearConstraintSet set = constraints.AsLinearConstraintSet();
  // ARCH0 0.3, ARCH1 0.2, ARCH2 0 (held), the second set 0.1 and 0.05,
  // GARCH1 0.6, LAMBDA 1.
  const VarianceParameterPositions at = PositionsOf(shape);
  ASSERT_EQ(at.first_arch, 2);
  Vec end(static_cast<std::size_t>(shape.parameter_count), 0.0);
  end[1] = 0.3;
  end[2] = 0.2;
  if (at.first_second_set >= 0) {
    end[static_cast<std::size_t>(at.first_second_set)] = 0.1;
    end[static_cast<std::size_t>(at.first_second_set + 1)] = 0.05;
  }
  end[static_cast<std::size_t>(at.first_garch)] = 0.6;
  if (at.lambda >= 0) end[static_cast<std::size_t>(at.lambda)] = 1.0;
  const auto points = LagSpreadStarts(layout, end, set);
  std::multiset<std::pair<double, double>> got;  // (ARCH2, its second-set value)
  for (const Vec& point : points) {
    got.insert({point[3], second_set < 0 ? 0.0 : point[static_cast<std::size_t>(second_set)]});
  }
  std::multiset<std::pair<double, double>> want;
  for (double share : {0.1, 0.25}) {
    if (c.second_set_values.empty()) {
      want.insert({0.2 * share, second_set < 0 ? 0.0 : end[static_cast<std::size_t>(second_set)]});
    }
    for (double value : c.second_set_values) want.insert({0.2 * share, value});
  }
  EXPECT_EQ(got, want);
  const ProcessStarts& described = ProcessOfFamily(c.family).starts;
  EXPECT_EQ(described.spread_second_set_count, static_cast<int>(c.second_set_values.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Processes, ProcessSpreadStarts,
    ::testing::Values(SpreadCase{"garch", VarianceFamily::kNonnegative, {}},
                      SpreadCase{"qgarch", FamilyOfProcess(VarianceModelType::kQgarch), {-1.0, 1.0}},
                      SpreadCase{"tgarch", FamilyOfProcess(VarianceModelType::kTgarch), {}},
                      SpreadCase{"pgarch", FamilyOfProcess(VarianceModelType::kPgarch), {-0.9, 0.0, 0.9}}),
    [](const ::testing::TestParamInfo<SpreadCase>& case_info) { return std::string(case_info.param.title); });

}  // namespace
}  // namespace kestrel::variance
