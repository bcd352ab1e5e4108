// The feasible set each variance process that takes no TYPE= kind gives
// its own block, read from its description. The expected bounds and rows
// are written here from the models' definitions, for an intercept and
// ARCH lags {1, 2} with GARCH lag 1:
//   QGARCH h = omega + sum alpha_i (e - psi_i)^2 + beta h: a sum of
//          nonnegative terms needs omega, alpha, beta >= 0; psi is a shift,
//          free.
//   TGARCH h = omega + sum (alpha_i + psi_i 1[e < 0]) e^2 + beta h: as
//          QGARCH, and the weight after a negative innovation,
//          alpha_i + psi_i, at least 0.
//   PGARCH h^lambda = omega + sum alpha_i (|e| - psi_i e)^(2 lambda)
//          + beta h^lambda: omega, alpha, beta >= 0, lambda above 0 (h =
//          S^(1/lambda)); its power term has edges at |psi| = 1 and
//          lambda = 0 that the fit's checks look for.
//   EGARCH ln h = omega + sum alpha_i g(z) + beta ln h + theta: any real
//          ln h is a variance, so nothing is bounded.
#include <gtest/gtest.h>

#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "optimizer/framework/optimizer_context.h"
#include "tests/variance/intercept_variance_shape.h"
#include "variance/processes/process_registry.h"
#include "variance/variance_constraint_set.h"

namespace kestrel::variance {
namespace {

using Vec = std::vector<double>;
constexpr double kFree = optimizer::kNoUpperBound;
constexpr double kEps = kPositiveMargin;

struct FeasibleCase {
  const char* title;
  VarianceModelType type;
  VarianceFamily family;
  bool coefficients_at_least_zero;
  bool first_plus_second_at_least_zero;
  bool power_term_edges;
  Vec lower;  // intercept, the variance block, the shape parameter
  Vec rows;   // each stored row a'x >= b, n coefficients
  Vec rhs;
};

std::ostream& operator<<(std::ostream& out, const FeasibleCase& c) { return out << c.title; }

const FeasibleCase kCases[] = {
    // mu, omega, alpha1, alpha2, psi1, psi2, beta1
    {"qgarch", VarianceModelType::kQgarch, FamilyOfProcess(VarianceModelType::kQgarch), true, false, false,
     Vec{-kFree, 0.0, 0.0, 0.0, -kFree, -kFree, 0.0}, Vec{}, Vec{}},
    {"tgarch", VarianceModelType::kTgarch, FamilyOfProcess(VarianceModelType::kTgarch), true, true, false,
     Vec{-kFree, 0.0, 0.0, 0.0, -kFree, -kFree, 0.0},
     Vec{0, 0, 1, 0, 1, 0, 0,  //
         0, 0, 0, 1, 0, 1, 0},
     Vec{0.0, 0.0}},
    // mu, omega, alpha1, alpha2, psi1, psi2, beta1, lambda
    {"pgarch", VarianceModelType::kPgarch, FamilyOfProcess(VarianceModelType::kPgarch), true, false, true,
     Vec{-kFree, 0.0, 0.0, 0.0, -kFree, -kFree, 0.0, kEps}, Vec{}, Vec{}},
    // mu, omega, alpha1, alpha2, beta1, theta
    {"egarch", VarianceModelType::kEgarch, FamilyOfProcess(VarianceModelType::kEgarch), false, false, false,
     Vec{-kFree, -kFree, -kFree, -kFree, -kFree, -kFree}, Vec{}, Vec{}},
};

class ProcessFeasibleSetTest : public ::testing::TestWithParam<FeasibleCase> {};

TEST_P(ProcessFeasibleSetTest, DescriptionGivesTheRowsOfItsDefinition) {
  const FeasibleCase& c = GetParam();
  const VarianceProcess& process = ProcessOf(c.type);
  ASSERT_FALSE(process.takes_garch_kinds);
  EXPECT_EQ(&ProcessOfFamily(c.family), &process);
  EXPECT_EQ(process.feasible.coefficients_at_least_zero, c.coefficients_at_least_zero);
  EXPECT_EQ(process.feasible.first_plus_second_at_least_zero, c.first_plus_second_at_least_zero);
  EXPECT_EQ(process.feasible.power_term_edges, c.power_term_edges);

  const VarianceModelShape shape = testing_shapes::InterceptThenVariance({1, 2}, {1}, c.family);
  ASSERT_EQ(shape.parameter_count, static_cast<int>(c.lower.size()));
  const VarianceConstraintSet set = BuildVarianceConstraintSet(shape, {});
  EXPECT_EQ(set.lower, c.lower);
  EXPECT_EQ(set.upper, Vec(c.lower.size(), kFree));
  EXPECT_EQ(set.equality_rows, 0);
  EXPECT_EQ(set.rows, c.rows);
  EXPECT_EQ(set.rhs, c.rhs);
  EXPECT_FALSE(set.weights.exists);
}

INSTANTIATE_TEST_SUITE_P(EveryProcessWithoutKinds, ProcessFeasibleSetTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FeasibleCase>& case_info) {
                           return std::string(case_info.param.title);
                         });

// Plain GARCH's feasible set is its kinds' (NELSONCAO, NONNEG, ...): its
// description gives no rows of its own, and every process that takes no
// kind is covered by the table above.
TEST(ProcessFeasibleSetTest, OnlyProcessesWithoutKindsGiveRows) {
  int without_kinds = 0;
  for (const VarianceProcess& process : kVarianceProcesses) {
    if (process.takes_garch_kinds) {
      EXPECT_FALSE(process.feasible.coefficients_at_least_zero) << process.type_name;
      EXPECT_FALSE(process.feasible.first_plus_second_at_least_zero) << process.type_name;
      EXPECT_FALSE(process.feasible.power_term_edges) << process.type_name;
    } else {
      ++without_kinds;
    }
  }
  EXPECT_EQ(without_kinds, static_cast<int>(std::size(kCases)));
}

}  // namespace
}  // namespace kestrel::variance
