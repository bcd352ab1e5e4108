// The first-order check an SQP run makes before it accepts a stop granted
// on the quadratic model's measures, on a two-parameter point set up by
// hand (f = 100, so the relative tolerances read 1e-6 for a multiplier and
// GCONV = 1e-3 for the gradient):
//  - the subproblem held x0 on its lower bound (its multiplier +3, from
//    g + B d), but the gradient at x alone pulls x0 up: wrong sign;
//  - the same bound with a gradient that presses on it: confirmed;
//  - no active constraint, a gradient whose relative size is 5e-3 (above
//    GCONV) or 5e-4 (below);
//  - a constraint row the subproblem held active whose value at x is 1e-4:
//    the point is off that face, whatever the gradient.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "optimizer/techniques/sqp_stop_check.h"
#include "optimizer/techniques/sqp_workspace.h"

namespace kestrel::optimizer::test {
namespace {

struct StopCase {
  std::string name;
  std::vector<double> gradient;
  std::int32_t first_state = bound_state::kFree;
  double first_bound_multiplier = 0.0;  // the subproblem's
  double row_multiplier = 0.0;          // the subproblem's, for c(x) = x1 - x0 >= 0
  double row_value = 0.5;
  SqpStopCheck expected = SqpStopCheck::kConfirmed;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

std::vector<StopCase> StopCases() {
  return {
      {"BoundPullsTheWrongWay", {-1.0, 0.0}, bound_state::kAtLower, 3.0, 0.0, 0.5, SqpStopCheck::kWrongSign},
      {"BoundPressedOn", {1.0, 0.0}, bound_state::kAtLower, 3.0, 0.0, 0.5, SqpStopCheck::kConfirmed},
      {"GradientAboveTolerance", {0.0, 0.5}, bound_state::kFree, 0.0, 0.0, 0.5, SqpStopCheck::kGradientLeft},
      {"GradientBelowTolerance", {0.0, 0.05}, bound_state::kFree, 0.0, 0.0, 0.5, SqpStopCheck::kConfirmed},
      {"HeldRowOffItsFace", {-2.0, 2.0}, bound_state::kFree, 0.0, 2.0, 1e-4, SqpStopCheck::kGradientLeft},
      {"HeldRowOnItsFace", {-2.0, 2.0}, bound_state::kFree, 0.0, 2.0, 0.0, SqpStopCheck::kConfirmed},
      {"RowPullsTheWrongWay", {2.0, -2.0}, bound_state::kFree, 0.0, 2.0, 0.0, SqpStopCheck::kWrongSign},
  };
}

class SqpStopCheckTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(SqpStopCheckTest, ReadsTheFirstOrderConditionsAtThePoint) {
  const StopCase& c = GetParam();
  SqpWorkspace ws(2, 0, 1);
  ws.values[0] = c.row_value;
  ws.jacobian[0] = -1.0;
  ws.jacobian[1] = 1.0;
  ws.multipliers[0] = c.row_multiplier;
  ws.boundMultipliers[0] = c.first_bound_multiplier;

  ProblemShape shape;
  shape.paramCount = 2;
  shape.hasNonlinear = 1;
  shape.nonlinearCount = 1;
  StoppingRules stopping;
  stopping.gConv = 1e-3;
  std::vector<double> x{0.0, 0.0};
  std::vector<double> gradient = c.gradient;
  IterateState iterate;
  iterate.x = x;
  iterate.gradient = gradient;
  iterate.f = 100.0;
  std::vector<std::int32_t> states{c.first_state, bound_state::kFree};
  ActiveSetState active;
  active.boundState = states;

  EXPECT_EQ(CheckSqpStop(shape, stopping, iterate, active, ws), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Points, SqpStopCheckTest, ::testing::ValuesIn(StopCases()),
                         [](const ::testing::TestParamInfo<StopCase>& i) { return i.param.name; });

}  // namespace
}  // namespace kestrel::optimizer::test
