// The ridge a GARCH likelihood names to the optimiser: the first GARCH
// coefficient up by 1 with the variance constant moved so that the
// unconditional variance omega / (1 - P) stays, to first order (worked by
// hand below), and no ridge where the model has none.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "variance/garch_ridge.h"
#include "variance/parameter_layout.h"

namespace kestrel::variance {
namespace {

using Vec = std::vector<double>;

VarianceModelSettings GarchSettings(std::vector<std::int32_t> arch, std::vector<std::int32_t> garch) {
  VarianceModelSettings s;
  s.type = VarianceModelType::kGarch;
  s.arch_lags = std::move(arch);
  s.garch_lags = std::move(garch);
  s.regression_count = 1;
  return s;
}

TEST(GarchRidgeTest, TheConstantFollowsTheGarchTermAtAFixedUnconditionalVariance) {
  const VarianceModelSettings s = GarchSettings({1}, {1});
  const ParameterLayout layout = ParameterLayout::For(s);
  ASSERT_EQ(layout.count, 4);
  // Intercept, omega, alpha, beta: P = 0.15, omega / (1 - P) = 0.2 / 0.85.
  const Vec x = {0.2, 0.2, 0.05, 0.1};
  Vec u(4, 9.0);
  ASSERT_TRUE(GarchPersistenceRidge(s, layout, x, u));
  EXPECT_EQ(u[0], 0.0);
  EXPECT_EQ(u[2], 0.0);
  EXPECT_EQ(u[3], 1.0);
  // d(omega / (1 - P)) = d omega / (1 - P) + omega d beta / (1 - P)^2 = 0
  // with d beta = 1: d omega = -omega / (1 - P) = -0.2 / 0.85.
  EXPECT_DOUBLE_EQ(u[1], -0.2 / 0.85);
  const double step = 1e-6;
  const double before = x[1] / (1.0 - x[2] - x[3]);
  const double after = (x[1] + step * u[1]) / (1.0 - x[2] - x[3] - step * u[3]);
  EXPECT_NEAR(after, before, 1e-10);
}

struct NoRidgeCase {
  const char* name;
  const char* what;
  VarianceModelSettings settings;
  Vec x;
};

void PrintTo(const NoRidgeCase& c, std::ostream* os) { *os << c.name; }

class GarchNoRidgeTest : public ::testing::TestWithParam<NoRidgeCase> {};

TEST_P(GarchNoRidgeTest, NamesNone) {
  const NoRidgeCase& c = GetParam();
  const ParameterLayout layout = ParameterLayout::For(c.settings);
  ASSERT_EQ(static_cast<std::size_t>(layout.count), c.x.size()) << c.what;
  Vec u(c.x.size(), 0.0);
  EXPECT_FALSE(GarchPersistenceRidge(c.settings, layout, c.x, u)) << c.what;
}

VarianceModelSettings Integrated() {
  VarianceModelSettings s = GarchSettings({1}, {1});
  s.garch_kind = GarchKind::kIntegrated;
  return s;
}

VarianceModelSettings NoConstant() {
  VarianceModelSettings s = GarchSettings({1}, {1});
  s.variance_constant = false;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Models, GarchNoRidgeTest,
    ::testing::Values(
        NoRidgeCase{"ArchOnly", "ARCH(1): no GARCH term", GarchSettings({1}, {}), {0.2, 0.5, 0.3}},
        NoRidgeCase{"PersistenceOne", "persistence 1", GarchSettings({1}, {1}), {0.2, 0.1, 0.2, 0.8}},
        NoRidgeCase{"OmegaZero", "omega 0", GarchSettings({1}, {1}), {0.2, 0.0, 0.2, 0.7}},
        NoRidgeCase{"Integrated", "integrated", Integrated(), {0.2, 0.1, 0.2, 0.7}},
        NoRidgeCase{"NoVarianceConstant", "no variance constant", NoConstant(), {0.2, 0.2, 0.7}}),
    [](const ::testing::TestParamInfo<NoRidgeCase>& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace kestrel::variance
