// The constraints the covariance takes at the estimates: each restriction
// once. The host's engine keeps every row it is given, so an equality
// written twice (once scaled) is reported active twice, and a row on
// parameters that bounds already hold is active beside those bounds; taking
// such rows as well projected out a direction the fit was free to move in
// (a standard error of 1e-18 and DF 0 for a free parameter).
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "optimizer/entry/optimizer_entry.h"
#include "variance/garch_active_constraints.h"
#include "variance/variance_constraint_set.h"

namespace kestrel::variance {
namespace {

using Kind = optimizer::ActiveConstraint::Kind;

constexpr int kActiveParameters = 3;

struct ActiveRowsCase {
  const char* name;
  std::vector<optimizer::ActiveConstraint> reported;  // as the optimiser left them
  std::vector<std::vector<double>> expected_rows;     // the rows the covariance takes, in order
};

void PrintTo(const ActiveRowsCase& c, std::ostream* out) { *out << c.name; }

// Rows 0 and 1 are one equation (x1 + x2 = 0.95, written again times 2);
// row 2 holds x0 alone; row 3 is independent of the others.
VarianceConstraintSet Rows() {
  VarianceConstraintSet set;
  set.rows = {0, 1, 1, 0, 2, 2, 1, 0, 0, 1, 1, 0};
  set.rhs = {0.95, 1.9, 0.2, 0.5};
  set.equality_rows = 4;
  set.lower.assign(kActiveParameters, optimizer::kNoLowerBound);
  set.upper.assign(kActiveParameters, optimizer::kNoUpperBound);
  return set;
}

class GarchActiveConstraints : public ::testing::TestWithParam<ActiveRowsCase> {};

TEST_P(GarchActiveConstraints, EachRestrictionOnce) {
  const ActiveRowsCase& c = GetParam();
  VarianceModelShape shape;
  shape.parameter_count = kActiveParameters;
  optimizer::OptimizerOutcome outcome;
  outcome.active_set = c.reported;
  const std::vector<double> x = {0.2, 0.45, 0.5};
  const ActiveConstraintsAtEstimates active = FindActiveConstraints(shape, Rows(), outcome, x, std::nan(""));
  ASSERT_TRUE(active.ok);
  ASSERT_EQ(active.count, static_cast<int>(c.expected_rows.size()));
  ASSERT_EQ(active.active.size(), c.expected_rows.size());
  std::vector<double> expected;
  for (const auto& row : c.expected_rows) expected.insert(expected.end(), row.begin(), row.end());
  EXPECT_EQ(active.rows, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GarchActiveConstraints,
    ::testing::Values(
        ActiveRowsCase{
            "EqualityTwice", {{Kind::kLinearRow, 0, 1.0}, {Kind::kLinearRow, 1, 0.5}}, {{0, 1, 1}}},
        ActiveRowsCase{"EqualityTwiceBesideAnother",
                       {{Kind::kLinearRow, 0, 1.0}, {Kind::kLinearRow, 1, 0.5}, {Kind::kLinearRow, 3, 2.0}},
                       {{0, 1, 1}, {1, 1, 0}}},
        ActiveRowsCase{"RowOnAFixedParameter",
                       {{Kind::kFixed, 0, 3.0}, {Kind::kLinearRow, 2, 1.0}, {Kind::kLinearRow, 0, 1.0}},
                       {{1, 0, 0}, {0, 1, 1}}},
        ActiveRowsCase{"IndependentRowsStay",
                       {{Kind::kLinearRow, 0, 1.0}, {Kind::kLinearRow, 2, 1.0}, {Kind::kLinearRow, 3, 1.0}},
                       {{0, 1, 1}, {1, 0, 0}, {1, 1, 0}}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace kestrel::variance
