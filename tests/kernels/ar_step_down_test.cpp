/*
 * Checks the autoregressive kernels: the step-down that turns coefficients into autocovariances
 * and their derivatives, and the two searches for a factor that makes a process stationary. Values
 * are compared with closed forms, with worked numbers and with an independent oracle that solves
 * the same problem another way. The coefficients stand on the left of the equation, x(t) + phi1
 * x(t-1) + ... = e(t) with unit error variance, and the results depend on that sign.
 */
#include "kernels/ar_step_down.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/estimation/ar_oracle.h"

namespace kestrel {
namespace {

// The two vectors run in parallel, phi[i] belonging to lags[i]. Lags ascend, since the last one is
// taken as the order of the process.
struct StepDownCase {
  std::vector<int> lags;
  std::vector<double> phi;
};

// Calls the kernel with buffers sized from the highest lag n, not from the number of lags: g gets
// n values, for lags 0 to n-1, and the derivatives n values per coefficient. It reads lags.back(),
// so it must not be given an empty set of lags.
std::vector<double> Covariances(const StepDownCase& c, int& status,
                                std::vector<double>* derivatives = nullptr) {
  const int n = c.lags.back();
  std::vector<double> g(static_cast<std::size_t>(n), 0.0);
  std::vector<double> d(static_cast<std::size_t>(n) * c.lags.size(), 0.0);
  std::vector<double> work(static_cast<std::size_t>(ArStepDownWorkSize(n)), 0.0);
  status = ArStepDown(c.lags, c.phi, g, d, derivatives ? 1 : 0, work);
  if (derivatives) *derivatives = d;
  return g;
}

TEST(ArStepDown, FirstOrderVarianceAndUnitRoot) {
  int status = -1;
  // The status starts at -1, neither of the two results, so a kernel that never set it would fail.
  // With one coefficient 0.5 the variance is 1 / (1 - 0.25) = 4/3; a coefficient of 1 is a unit
  // root and gives status 1.
  const auto g = Covariances({{1}, {0.5}}, status);
  EXPECT_EQ(status, 0);
  EXPECT_DOUBLE_EQ(g[0], 1.0 / (1.0 - 0.25));
  Covariances({{1}, {1.0}}, status);
  EXPECT_EQ(status, 1);
  // The limit itself still counts as stationary.
  Covariances({{1}, {0.9999999999}}, status);
  EXPECT_EQ(status, 0);
}

TEST(ArStepDown, GappedLagsWorkedValues) {
  int status = -1;
  const auto g = Covariances({{1, 2, 4}, {0.3, -0.2, 0.15}}, status);
  ASSERT_EQ(status, 0);
  // The values satisfy the lag 1 equation g1 = -(0.3 g0 - 0.2 g1 + 0.15 g3): -(0.36165 + 0.08599 -
  // 0.01771) = -0.42993. Coefficients at the gaps, here lag 3, count as zero.
  const double expected[] = {1.205498075673514, -0.42992952466636675, 0.3218073674214025,
                             -0.11803868645973908};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(g[static_cast<std::size_t>(k)], expected[k], 1e-14);
}

TEST(ArStepDown, AutocovariancesMatchTheDefiningEquations) {
  const std::vector<StepDownCase> cases = {
      {{1, 2}, {-0.6, 0.3}}, {{1, 4}, {-0.5, 0.25}}, {{2, 3, 5}, {0.2, -0.3, 0.1}}, {{3}, {0.8}}};
  for (const auto& c : cases) {
    int status = -1;
    const auto g = Covariances(c, status);
    ASSERT_EQ(status, 0);
    const auto oracle = ar_oracle::Autocovariances(c.lags, c.phi, c.lags.back());
    for (std::size_t k = 0; k < g.size(); ++k) EXPECT_NEAR(g[k], oracle[k], 1e-12) << "lag " << k;
  }
}

TEST(ArStepDown, DerivativesMatchCentralDifferences) {
  const std::vector<StepDownCase> cases = {{{1, 2, 4}, {0.3, -0.2, 0.15}}, {{1, 3}, {-0.4, 0.2}}};
  for (const auto& c : cases) {
    int status = -1;
    std::vector<double> d;
    Covariances(c, status, &d);
    ASSERT_EQ(status, 0);
    const int n = c.lags.back();
    for (std::size_t i = 0; i < c.lags.size(); ++i) {
      // The differences are taken from the oracle, not from the kernel, so an error shared by the
      // kernel's values and derivatives cannot hide. With h = 1e-6 rounding in the quotient is
      // near 1e-10, well inside the 1e-7 allowed.
      const double h = 1e-6;
      auto up = c, down = c;
      up.phi[i] += h;
      down.phi[i] -= h;
      const auto gu = ar_oracle::Autocovariances(up.lags, up.phi, n);
      const auto gd = ar_oracle::Autocovariances(down.lags, down.phi, n);
      for (int k = 0; k < n; ++k) {
        // Derivatives are stored by coefficient: those of phi[i] fill the n places from i * n on,
        // with lag k inside.
        EXPECT_NEAR(d[i * static_cast<std::size_t>(n) + static_cast<std::size_t>(k)],
                    (gu[static_cast<std::size_t>(k)] - gd[static_cast<std::size_t>(k)]) / (2 * h), 1e-7)
            << "lag index " << i << " k " << k;
      }
    }
  }
}

TEST(ArStepDown, NoLagsGivesUnitVariance) {
  // Without lags the process is its own error, so the variance is 1. One place is still needed in
  // g, and the derivatives may be empty when they are not asked for.
  std::vector<double> g(1, 0.0), work(1, 0.0);
  EXPECT_EQ(ArStepDown({}, {}, g, {}, 0, work), 0);
  EXPECT_EQ(g[0], 1.0);
}

TEST(SubsetArStationaryFactor, SingleLagAndSubsets) {
  std::vector<double> work(16, 0.0);
  const std::vector<int> lag3 = {3};
  const std::vector<double> two = {2.0};
  // The factor a multiplies phi[i] by a to the power of its lag. For a single lag it has a closed
  // form: 2 a^3 must come just below 1, hence the cube root of 2 under the limit.
  EXPECT_DOUBLE_EQ(SubsetArStationaryFactor(lag3, two, work), 0.9999999999 / std::pow(2.0, 1.0 / 3.0));
  const std::vector<int> lags = {1, 4};
  const std::vector<double> stationary = {-0.5, 0.25};
  EXPECT_EQ(SubsetArStationaryFactor(lags, stationary, work), 1.0);
  const std::vector<double> explosive = {-1.2, 0.5};
  const double a = SubsetArStationaryFactor(lags, explosive, work);
  EXPECT_LT(a, 1.0);
  EXPECT_GT(a, 0.0);
  // Applies the factor by hand, a^1 for lag 1 and a^4 for lag 4, and lets the step-down confirm
  // that the shrunken coefficients are stationary.
  const std::vector<double> scaled = {-1.2 * a, 0.5 * std::pow(a, 4)};
  std::vector<double> g(4, 0.0), step_work(static_cast<std::size_t>(ArStepDownWorkSize(4)), 0.0);
  EXPECT_EQ(ArStepDown(lags, scaled, g, {}, 0, step_work), 0);
}

TEST(ArStationaryShrink, PassingSequenceKeepsFactorOne) {
  std::vector<double> work(12, 0.0);
  const std::vector<double> c = {1.0, 0.5, 0.25, 0.125};
  EXPECT_EQ(ArStationaryShrink(c, 3, work), 1.0);
}

TEST(ArStationaryShrink, UnitAutocorrelationBisectsToBracket) {
  std::vector<double> work(12, 0.0);
  const std::vector<double> c = {1.0, 1.0};
  // By hand: 1 fails; 0.5, 0.75, 0.875, 0.9375 pass with the bracket still
  // wider than 0.05; 0.96875 passes within 0.03125 of the failing 1.
  EXPECT_DOUBLE_EQ(ArStationaryShrink(c, 1, work), 0.96875);
}

// An autocorrelation that is not a number (residuals that overflowed) fails
// at every factor, 0 included: the answer is 0 at once, not a search that
// never ends.
TEST(ArStationaryShrink, AutocorrelationThatIsNotANumberGivesZero) {
  std::vector<double> work(12, 0.0);
  for (const double bad :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    // Infinity belongs here with NaN because 0 times infinity is itself NaN, so shrinking to 0
    // does not cure it.
    const std::vector<double> c = {1.0, 0.5, bad};
    EXPECT_EQ(ArStationaryShrink(c, 2, work), 0.0) << bad;
  }
}

}  // namespace
}  // namespace kestrel
