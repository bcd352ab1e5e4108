// The ARCH(infinity) weight constraints: their count, the weights against
// the impulse response of the GARCH variance recursion written here (an
// e^2 impulse of 1 at time 0 with omega = 0 gives h_{j+1} = psi_j), the
// dominant root of GARCH(2) against the quadratic formula, and the Jacobian
// against central differences.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "variance/arch_weight_constraints.h"

namespace kestrel::variance {
namespace {

using Lags = std::vector<std::int32_t>;
using Vec = std::vector<double>;

// psi_0 .. psi_last from the variance recursion
// h_t = sum alpha_i e^2_{t-i} + sum gamma_k h_{t-k}, e^2 = 1 at t = 0 only.
Vec ImpulseResponseWeights(const Lags& arch, const Vec& alpha, const Lags& garch, const Vec& gamma,
                           int last) {
  const int horizon = last + 2;
  Vec e2(static_cast<std::size_t>(horizon), 0.0), h(static_cast<std::size_t>(horizon), 0.0);
  e2[0] = 1.0;
  for (int t = 1; t < horizon; ++t) {
    double value = 0.0;
    for (std::size_t a = 0; a < arch.size(); ++a) {
      if (t - arch[a] >= 0) value += alpha[a] * e2[static_cast<std::size_t>(t - arch[a])];
    }
    for (std::size_t b = 0; b < garch.size(); ++b) {
      if (t - garch[b] >= 1) value += gamma[b] * h[static_cast<std::size_t>(t - garch[b])];
    }
    h[static_cast<std::size_t>(t)] = value;
  }
  return Vec(h.begin() + 1, h.end());
}

struct WeightCase {
  std::string name;
  Lags arch;
  Vec alpha;
  Lags garch;
  Vec gamma;
  int count;         // constraint count
  int first_weight;  // o
};

void PrintTo(const WeightCase& c, std::ostream* os) { *os << c.name; }

class ArchWeightCases : public ::testing::TestWithParam<WeightCase> {};

TEST_P(ArchWeightCases, CountsValuesAndJacobian) {
  const WeightCase& c = GetParam();
  const ArchWeightModel model{c.arch, c.garch};
  const ArchWeightShape shape = ShapeOfArchWeights(model);
  ASSERT_TRUE(shape.exists);
  EXPECT_EQ(shape.count, c.count);
  EXPECT_EQ(shape.first_weight, c.first_weight);

  const std::size_t columns = c.arch.size() + c.garch.size();
  Vec values(static_cast<std::size_t>(shape.count)), jacobian(values.size() * columns);
  Vec work(ArchWeightWorkSize(model, shape));
  ASSERT_EQ(EvaluateArchWeights(model, shape, c.alpha, c.gamma, values, jacobian, work),
            ArchWeightStatus::kOk);

  // The weight values, after the two root conditions of GARCH(2).
  const Vec psi = ImpulseResponseWeights(c.arch, c.alpha, c.garch, c.gamma, shape.last_weight);
  const int lead = shape.largest_garch_lag == 2 ? 2 : 0;
  for (int j = shape.first_weight; j <= shape.last_weight; ++j) {
    const std::size_t at = static_cast<std::size_t>(lead + j - shape.first_weight);
    EXPECT_NEAR(values[at], psi[static_cast<std::size_t>(j)], 1e-14) << "weight " << j;
  }
  if (lead == 2) {
    // Roots of z^2 - u z - v by the textbook formula (real here).
    double u = 0.0, v = 0.0;
    for (std::size_t b = 0; b < c.garch.size(); ++b) (c.garch[b] == 1 ? u : v) = c.gamma[b];
    const double r1 = (u + std::sqrt(u * u + 4 * v)) / 2, r2 = (u - std::sqrt(u * u + 4 * v)) / 2;
    const double lambda = std::fabs(r1) >= std::fabs(r2) ? r1 : r2;
    EXPECT_NEAR(values[0], lambda - kPositiveMargin, 1e-14);
    double s = 0.0;
    for (std::size_t a = 0; a < c.arch.size(); ++a) s += c.alpha[a] / std::pow(lambda, c.arch[a] - 1);
    EXPECT_NEAR(values[1], s - kPositiveMargin, 1e-13);
  }

  // Central differences of the values, one coefficient at a time.
  Vec alpha = c.alpha, gamma = c.gamma;
  for (std::size_t col = 0; col < columns; ++col) {
    double& x = col < alpha.size() ? alpha[col] : gamma[col - alpha.size()];
    const double x0 = x, step = 1e-6;
    Vec up(values.size()), down(values.size());
    x = x0 + step;
    ASSERT_EQ(EvaluateArchWeights(model, shape, alpha, gamma, up, {}, work), ArchWeightStatus::kOk);
    x = x0 - step;
    ASSERT_EQ(EvaluateArchWeights(model, shape, alpha, gamma, down, {}, work), ArchWeightStatus::kOk);
    x = x0;
    for (std::size_t r = 0; r < values.size(); ++r) {
      const double difference = (up[r] - down[r]) / (2 * step);
      EXPECT_NEAR(jacobian[r * columns + col], difference, 1e-7 * (1 + std::fabs(difference)))
          << "row " << r << " column " << col;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Models, ArchWeightCases,
    ::testing::Values(
        // Guide: ARCH lags 1..3 with GARCH lag 1 give 2 constraints (psi_1, psi_2).
        WeightCase{"arch123_garch1", {1, 2, 3}, {0.1, 0.05, -0.02}, {1}, {0.7}, 2, 1},
        // Guide: GARCH lags {1, 2} with ARCH lags 1..3 give 5 constraints.
        WeightCase{"arch123_garch12", {1, 2, 3}, {0.1, 0.04, 0.02}, {1, 2}, {0.5, 0.2}, 5, 1},
        // The larger-modulus root is the negative one here.
        WeightCase{"garch12_negative_dominant", {1, 2}, {0.1, 0.05}, {1, 2}, {-0.5, 0.5}, 4, 1},
        WeightCase{"subset_arch13_garch1", {1, 3}, {0.1, 0.03}, {1}, {0.6}, 2, 1},
        WeightCase{"arch2_first_garch1", {2, 4}, {0.1, 0.03}, {1}, {0.6}, 2, 2},
        WeightCase{"garch123", {1, 2}, {0.1, 0.05}, {1, 2, 3}, {0.3, 0.2, 0.1}, 3, 1},
        WeightCase{"garch2_only", {1, 2}, {0.1, 0.05}, {2}, {0.4}, 3, 2}),
    [](const ::testing::TestParamInfo<WeightCase>& case_info) { return case_info.param.name; });

TEST(ArchWeightShapeTest, GarchOneOneAndArchOnlyHaveNoSet) {
  const Lags one = {1}, none = {};
  EXPECT_FALSE(ShapeOfArchWeights({one, one}).exists);
  EXPECT_FALSE(ShapeOfArchWeights({one, none}).exists);
}

TEST(ArchWeightRootsTest, ComplexRootsAreNotEvaluable) {
  // gamma_1 = 0.2, gamma_2 = -0.05: 0.04 - 0.2 < 0.
  const Lags arch = {1, 2}, garch = {1, 2};
  const ArchWeightModel model{arch, garch};
  const ArchWeightShape shape = ShapeOfArchWeights(model);
  Vec values(static_cast<std::size_t>(shape.count), -7.0), work(ArchWeightWorkSize(model, shape));
  EXPECT_EQ(EvaluateArchWeights(model, shape, Vec{0.1, 0.1}, Vec{0.2, -0.05}, values, {}, work),
            ArchWeightStatus::kComplexRoots);
  EXPECT_EQ(values[0], -7.0);  // left as it was
}

TEST(ArchWeightRootsTest, NegativeDominantRootIsInfeasible) {
  // gamma = (-0.5, 0.5): roots 0.5 and -1; the far weights alternate in sign,
  // so the set must exclude the point although the positive root is 0.5.
  const Lags arch = {1, 2}, garch = {1, 2};
  const ArchWeightModel model{arch, garch};
  const ArchWeightShape shape = ShapeOfArchWeights(model);
  Vec values(static_cast<std::size_t>(shape.count)), work(ArchWeightWorkSize(model, shape));
  ASSERT_EQ(EvaluateArchWeights(model, shape, Vec{0.1, 0.05}, Vec{-0.5, 0.5}, values, {}, work),
            ArchWeightStatus::kOk);
  EXPECT_NEAR(values[0], -1.0 - kPositiveMargin, 1e-15);
  EXPECT_FALSE(ArchWeightsFeasible(values, 1e-8));
  const Vec psi = ImpulseResponseWeights(arch, {0.1, 0.05}, garch, {-0.5, 0.5}, 40);
  bool some_negative = false;
  for (double w : psi) some_negative = some_negative || w < 0;
  EXPECT_TRUE(some_negative);
}

TEST(ArchWeightConstantsTest, MarginIsTheSquareRootOfHalfTheEpsilon) {
  EXPECT_DOUBLE_EQ(kPositiveMargin, std::sqrt(std::numeric_limits<double>::epsilon() / 2));
  EXPECT_DOUBLE_EQ(kBelowOne, 1.0 - kPositiveMargin);
}

}  // namespace
}  // namespace kestrel::variance
