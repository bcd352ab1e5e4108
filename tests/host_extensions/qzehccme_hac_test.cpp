// HAC covariances of the extension against hand calculations, the double
// sum over all pairs of rows, and the bandwidth formulas of Andrews (1991)
// and Newey and West (1994) (robust_covariance_oracle.h).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "host/extensions/qzehccme/hac.h"
#include "host/extensions/qzehccme/lag_window.h"
#include "host/extensions/qzehccme/robust_covariance.h"
#include "interface/covariance_request.h"
#include "tests/host_extensions/robust_covariance_checks.h"
#include "tests/host_extensions/robust_covariance_oracle.h"

namespace {

using covariance_checks::ExpectSameMatrix;
using covariance_oracle::Dense;
using covariance_oracle::Fit;
using nuvhost::qzehccme::ComputeRobustCovariance;
using nuvhost::qzehccme::CovarianceKind;
using nuvhost::qzehccme::CovarianceStatus;
using nuvhost::qzehccme::LagSumMethod;
using nuvhost::qzehccme::RobustCovariance;
using nuvhost::qzehccme::RobustCovarianceInput;

// Kernel codes as the extension's input and the oracle both take them; the test of refusals uses 7
// as a code outside this list.
constexpr int kTruncated = 0, kBartlett = 1, kParzen = 2, kTukeyHanning = 3, kQs = 4;

// Each of the n rows holds p regressor values followed by the residual, so rows has n * (p + 1)
// elements. The bandwidth is either a width of 0 or more or a negative code that asks for a rule:
// -1 Andrews, -2 Newey-West, -3 the sample size formula.
RobustCovarianceInput HacInput(const std::vector<double>& rows, int n, int p, int kernel, double bandwidth) {
  RobustCovarianceInput input = covariance_checks::InputFor(rows, n, p, CovarianceKind::Hac);
  input.hac.kernel = kernel;
  input.hac.bandwidth = bandwidth;
  return input;
}

// Intercept only, residuals -2, -1, 0, 3: lag sums 14 (lag 0), 2 (lag 1),
// -3 (lag 2), -6 (lag 3); the variance is (14 + 2 sum_j w_j s_j) / 16.
struct HandCase {
  std::string name;
  int kernel;
  double bandwidth;
  // The divisor 16 in the expected values comes from the sandwich: X'X is 4 for four rows of ones,
  // and its inverse enters on both sides.
  double variance;
};
// GoogleTest finds this overload by argument lookup and prints the case by its name in failure
// messages.
void PrintTo(const HandCase& c, std::ostream* os) { *os << c.name; }

// The quadratic spectral weight at x = lag / bandwidth. It divides by x, so x must not be 0; lag 0
// has weight 1 and is added separately by the callers.
double QsByHand(double x) {
  const double z = 6 * std::numbers::pi * x / 5;
  return 25 / (12 * std::numbers::pi * std::numbers::pi * x * x) * (std::sin(z) / z - std::cos(z));
}

class HacByHand : public ::testing::TestWithParam<HandCase> {};

TEST_P(HacByHand, InterceptOnlyModel) {
  // Pairs of intercept and residual. With a regressor of 1 the scores are the residuals
  // themselves, which is what makes the lag sums easy to do by hand.
  const std::vector<double> rows{1, -2, 1, -1, 1, 0, 1, 3};
  RobustCovarianceInput input = HacInput(rows, 4, 1, GetParam().kernel, GetParam().bandwidth);
  // Both ways of summing must reach the same hand value.
  for (const LagSumMethod method : {LagSumMethod::Direct, LagSumMethod::Fourier}) {
    input.hac.method = method;
    const RobustCovariance result = ComputeRobustCovariance(input);
    ASSERT_EQ(result.status, CovarianceStatus::kOk);
    EXPECT_NEAR(result.covariance(0, 0), GetParam().variance, 1e-13);
  }
}

// The weights follow from x = lag / bandwidth. At x = 1/2 Bartlett gives 1 - 1/2, Parzen 2 (1 -
// 1/2)^3 = 1/4 and Tukey-Hanning (1 + cos(pi / 2)) / 2 = 1/2. Bartlett with bandwidth 2 thus
// yields 16 / 16 = 1, and with bandwidth 4 it yields (14 + 2 * -1.5) / 16 = 0.6875.
INSTANTIATE_TEST_SUITE_P(
    Kernels, HacByHand,
    ::testing::Values(HandCase{"Bartlett_b2_half_of_lag1", kBartlett, 2, (14 + 2 * 0.5 * 2) / 16.0},
                      // BANDWIDTH=4 with Bartlett: lags 1..3 weighted 3/4, 1/2, 1/4 (Newey-West with 3 lags).
                      HandCase{"Bartlett_b4_is_NeweyWest_3_lags", kBartlett, 4,
                               (14 + 2 * (0.75 * 2 + 0.5 * -3 + 0.25 * -6)) / 16.0},
                      HandCase{"Truncated_b1_full_lag1", kTruncated, 1, (14 + 2 * 2) / 16.0},
                      HandCase{"Parzen_b2_quarter_of_lag1", kParzen, 2, (14 + 2 * 0.25 * 2) / 16.0},
                      HandCase{"TukeyHanning_b2_half_of_lag1", kTukeyHanning, 2, (14 + 2 * 0.5 * 2) / 16.0},
                      HandCase{"QS_b1_every_lag", kQs, 1,
                               (14 + 2 * (QsByHand(1) * 2 + QsByHand(2) * -3 + QsByHand(3) * -6)) / 16.0},
                      HandCase{"Bandwidth0_keeps_lag0", kQs, 0, 14 / 16.0}),
    [](const auto& case_info) { return case_info.param.name; });

struct KernelCase {
  std::string name;
  int kernel;
  double bandwidth;
  // Weights below this bound end the window; 0 leaves the window uncut.
  double lower_bound;
  int last_lag;  // the lags the oracle keeps
};
void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.name; }

class HacKernels : public ::testing::TestWithParam<KernelCase> {
 protected:
  // With 80 rows the longest possible lag is 79, the last lag expected for the uncut QS window and
  // for the bandwidth beyond the rows.
  static constexpr int kRows = 80;
  covariance_oracle::Simulated data = covariance_oracle::SimulateRegression(kRows, 0.6, 11);
};

// The oracle weighs pairs of rows directly, without going through lag sums, so it checks the
// extension by a different route. The score rows go to the extension and the formed scores V() go
// to the oracle.
TEST_P(HacKernels, DirectAndFourierSumsMatchThePairSum) {
  const KernelCase& c = GetParam();
  const Fit fit = covariance_oracle::LeastSquares(data.x, data.y);
  const std::vector<double> rows = fit.scores.Rows();
  const Dense want = covariance_oracle::SandwichOf(
      fit.bread, covariance_oracle::PairSum(fit.scores.V(), c.kernel, c.bandwidth, c.last_lag));
  RobustCovarianceInput input = HacInput(rows, kRows, 3, c.kernel, c.bandwidth);
  input.hac.kernel_lower_bound = c.lower_bound;
  // Automatic leaves the choice of sum to the extension, so it must agree whichever one is picked.
  for (const LagSumMethod method : {LagSumMethod::Direct, LagSumMethod::Fourier, LagSumMethod::Automatic}) {
    input.hac.method = method;
    const RobustCovariance result = ComputeRobustCovariance(input);
    ASSERT_EQ(result.status, CovarianceStatus::kOk);
    // The count can include a last lag whose weight is zero: Bartlett with bandwidth 4 reports lag
    // 4, where 1 - 4/4 = 0. A fractional bandwidth such as 5.5 ends at lag 5.
    EXPECT_EQ(result.lags, c.last_lag);
    ExpectSameMatrix(result.covariance, want, 1e-11);
  }
}

// QS with KERNELLB=0.01: the envelope 25/(12 pi^2 x^2)(5/(6 pi x) + 1) at
// x = j / 2.5 is 0.01156 at lag 11 (x = 4.4) and 0.00967 at lag 12 (x = 4.8).
INSTANTIATE_TEST_SUITE_P(
    Windows, HacKernels,
    ::testing::Values(KernelCase{"Truncated_b3", kTruncated, 3, 0, 3},
                      KernelCase{"Bartlett_b4", kBartlett, 4, 0, 4},
                      KernelCase{"Parzen_b5_5", kParzen, 5.5, 0, 5},
                      KernelCase{"TukeyHanning_b4_5", kTukeyHanning, 4.5, 0, 4},
                      KernelCase{"QS_b2_5_every_lag", kQs, 2.5, 0, 79},
                      KernelCase{"QS_b2_5_kernellb_0_01", kQs, 2.5, 0.01, 11},
                      // Bartlett b = 10, KERNELLB = 0.35: weights 0.9 .. 0.4 kept (lags 1..6), 0.3 cut.
                      KernelCase{"Bartlett_b10_kernellb_0_35", kBartlett, 10, 0.35, 6},
                      KernelCase{"Bartlett_b200_beyond_the_rows", kBartlett, 200, 0, 79}),
    [](const auto& case_info) { return case_info.param.name; });

// The QS envelope cut: the last lag whose envelope reaches the bound.
TEST(HacKernelWindow, QsEnvelopeCutIsTheLastLagReachingTheBound) {
  // The weights start at lag 0, so the last lag is the size less one. A length of 1000 is far
  // beyond the cut, which leaves the bound to decide where the window ends.
  const auto weights = nuvhost::qzehccme::LagWeights(kQs, 2.5, 0.01, 1000);
  // With z = 6 pi x / 5, the factor sin(z) / z - cos(z) is at most 1 / z + 1 in size, and 1 / z is
  // 5 / (6 pi x). The weight itself swings through zero, so a cut at its first small value could
  // drop later lags that still matter; the envelope falls steadily.
  auto envelope = [](double x) {
    return 25 / (12 * std::numbers::pi * std::numbers::pi * x * x) * (5 / (6 * std::numbers::pi * x) + 1);
  };
  const auto last = static_cast<int>(weights.size()) - 1;
  EXPECT_GE(envelope(last / 2.5), 0.01);
  EXPECT_LT(envelope((last + 1) / 2.5), 0.01);
  EXPECT_EQ(last, 11);
}

struct BandwidthCase {
  std::string name;
  // The code goes to the extension in place of a bandwidth and also picks the oracle's formula.
  // The cases below use -1 and -2; the sample size rule, -3, has a test of its own.
  double choice;  // -1, -2, -3
  int kernel;
  // The constant of the Newey-West rule. The Andrews cases carry one too, but the oracle's Andrews
  // formula does not take it.
  double c;
};
void PrintTo(const BandwidthCase& c, std::ostream* os) { *os << c.name; }

class HacBandwidths : public ::testing::TestWithParam<BandwidthCase> {
 protected:
  static constexpr int kRows = 150;
  covariance_oracle::Simulated data = covariance_oracle::SimulateRegression(kRows, 0.5, 23);
};

// The bandwidth is checked first, on its own. The covariance is then compared with a pair sum that
// uses the oracle's bandwidth, which shows that the chosen width is the one that shaped the
// window.
TEST_P(HacBandwidths, ChosenAsThePapersDoAndUsedInTheWindow) {
  const BandwidthCase& c = GetParam();
  const Fit fit = covariance_oracle::LeastSquares(data.x, data.y);
  const std::vector<double> rows = fit.scores.Rows();
  const Dense v = fit.scores.V();
  const std::vector<double> slopes_only{0, 1, 1};  // the intercept's score is left out
  double b = 0;
  if (c.choice == -1) b = covariance_oracle::AndrewsBandwidth(v, slopes_only, c.kernel);
  if (c.choice == -2) b = covariance_oracle::NeweyWestBandwidth(v, slopes_only, c.kernel, c.c);
  RobustCovarianceInput input = HacInput(rows, kRows, 3, c.kernel, c.choice);
  input.hac.c = c.c;
  const RobustCovariance result = ComputeRobustCovariance(input);
  ASSERT_EQ(result.status, CovarianceStatus::kOk);
  EXPECT_NEAR(result.bandwidth, b, 1e-10 * b);
  // The tolerance above is relative to b, so a b of 0 would leave no tolerance and a window of lag
  // 0 alone. This makes sure that the data give a bandwidth worth testing.
  ASSERT_GT(b, 0.5);
  // Passing the number of rows as the last lag sets no limit, since the longest lag is one less;
  // the kernel alone decides the weights.
  const Dense want = covariance_oracle::SandwichOf(fit.bread,
                                                   covariance_oracle::PairSum(v, c.kernel, b, kRows));
  ExpectSameMatrix(result.covariance, want, 1e-10);
}

// Bartlett appears with C = 12 and with C = 4, so the constant has to reach the Newey-West rule
// and change its result in step with the oracle.
INSTANTIATE_TEST_SUITE_P(Choices, HacBandwidths,
                         ::testing::Values(BandwidthCase{"Andrews91_Bartlett", -1, kBartlett, 12},
                                           BandwidthCase{"Andrews91_Parzen", -1, kParzen, 12},
                                           BandwidthCase{"Andrews91_TukeyHanning", -1, kTukeyHanning, 12},
                                           BandwidthCase{"Andrews91_QS", -1, kQs, 12},
                                           BandwidthCase{"Andrews91_Truncated", -1, kTruncated, 12},
                                           BandwidthCase{"NeweyWest94_Bartlett_C12", -2, kBartlett, 12},
                                           BandwidthCase{"NeweyWest94_Bartlett_C4", -2, kBartlett, 4},
                                           BandwidthCase{"NeweyWest94_Parzen_C12", -2, kParzen, 12},
                                           BandwidthCase{"NeweyWest94_QS_C12", -2, kQs, 12}),
                         [](const auto& case_info) { return case_info.param.name; });

TEST(HacSampleSize, BandwidthIsGammaTimesNToTheRatePlusConstant) {
  const covariance_oracle::Simulated data = covariance_oracle::SimulateRegression(120, 0.5, 5);
  const Fit fit = covariance_oracle::LeastSquares(data.x, data.y);
  const std::vector<double> rows = fit.scores.Rows();
  // The code -3 asks for gamma * n^rate + constant, whose three parameters are set next.
  RobustCovarianceInput input = HacInput(rows, 120, 3, kBartlett, -3);
  input.hac.gamma = 0.75;
  input.hac.rate = 1.0 / 3;
  input.hac.constant = 0.5;
  const double b = 0.75 * std::cbrt(120.0) + 0.5;  // 4.1990...
  RobustCovariance result = ComputeRobustCovariance(input);
  ASSERT_EQ(result.status, CovarianceStatus::kOk);
  EXPECT_NEAR(result.bandwidth, b, 1e-12);
  // COVEST=NEWEYWEST's form: the integer part, 4, so lags 1 to 3 count.
  input.hac.integer_sample_size = true;
  result = ComputeRobustCovariance(input);
  // The integer part is a small whole number that a double holds exactly, so it is compared
  // without a tolerance.
  EXPECT_EQ(result.bandwidth, 4.0);
  EXPECT_EQ(result.lags, 4);  // lag 4 has weight 0
  const Dense want = covariance_oracle::SandwichOf(
      fit.bread, covariance_oracle::PairSum(fit.scores.V(), kBartlett, 4, 3));
  ExpectSameMatrix(result.covariance, want, 1e-11);
}

// The same input is run twice with a single option changed. With n = 50 rows and k = 3
// coefficients, each element must grow by 50 / 47, about 1.064.
TEST(HacOptions, AdjustDfScalesByNOverNMinusK) {
  const covariance_oracle::Simulated data = covariance_oracle::SimulateRegression(50, 0.5, 3);
  const Fit fit = covariance_oracle::LeastSquares(data.x, data.y);
  const std::vector<double> rows = fit.scores.Rows();
  RobustCovarianceInput input = HacInput(rows, 50, 3, kParzen, 3);
  const RobustCovariance plain = ComputeRobustCovariance(input);
  input.hac.adjust_df = true;
  const RobustCovariance adjusted = ComputeRobustCovariance(input);
  // The tolerance is scaled by the intercept's variance and not by the element itself, so
  // off-diagonal elements close to zero do not demand an impossible precision.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(adjusted.covariance(i, j), plain.covariance(i, j) * 50 / 47,
                  1e-13 * plain.covariance(0, 0));
}

// With NOINT the first score column is a regressor, so the plug-in
// bandwidth weighs it too.
TEST(HacOptions, NointCountsTheFirstColumnInTheBandwidth) {
  const covariance_oracle::Simulated data = covariance_oracle::SimulateRegression(150, 0.5, 29);
  const Fit fit = covariance_oracle::LeastSquares(data.x, data.y);
  const std::vector<double> rows = fit.scores.Rows();
  const Dense v = fit.scores.V();
  RobustCovarianceInput input = HacInput(rows, 150, 3, kQs, -1);
  input.hac.first_column_is_intercept = false;
  const RobustCovariance result = ComputeRobustCovariance(input);
  // The same scores with two sets of column weights: all three columns, and the slopes alone.
  const double all = covariance_oracle::AndrewsBandwidth(v, {1, 1, 1}, kQs);
  const double slopes = covariance_oracle::AndrewsBandwidth(v, {0, 1, 1}, kQs);
  EXPECT_NEAR(result.bandwidth, all, 1e-10 * all);
  // The two bandwidths must differ by more than 0.1 percent. If they coincided, the check above
  // would pass even when the option had no effect.
  EXPECT_GT(std::fabs(all - slopes), 1e-3 * all);
}

struct PrewhiteningCase {
  std::string name;
  double error_persistence;
  double regressor_persistence;
  bool capped;  // the VAR(1) coefficient's largest singular value exceeds 0.97
};
void PrintTo(const PrewhiteningCase& c, std::ostream* os) { *os << c.name; }

class HacPrewhitening : public ::testing::TestWithParam<PrewhiteningCase> {};

// Prewhitening fits a VAR(1) to the scores, sums the lags of its residuals and recolours the
// result with the inverse of I - A. The oracle does the whole of this to produce the middle
// matrix, and the test adds the outer factors.
TEST_P(HacPrewhitening, MatchesAndrewsMonahan) {
  const PrewhiteningCase& c = GetParam();
  const int n = 120;
  const covariance_oracle::Simulated data = covariance_oracle::SimulateRegression(n, c.error_persistence, 17,
                                                                                  c.regressor_persistence);
  const Fit fit = covariance_oracle::LeastSquares(data.x, data.y);
  const std::vector<double> rows = fit.scores.Rows();
  for (const int kernel : {kBartlett, kQs}) {
    SCOPED_TRACE(kernel);
    // Filled by the oracle with the largest singular value of A before it is capped.
    double largest = 0;
    const Dense middle = covariance_oracle::PrewhitenedMiddle(fit.scores.V(), kernel, 2.5, largest);
    // Checks the fixture, not the extension: each case must really land on its side of the 0.97
    // limit, or the capped branch would go untested.
    EXPECT_EQ(largest > 0.97, c.capped);
    RobustCovarianceInput input = HacInput(rows, n, 3, kernel, 2.5);
    input.hac.prewhitening = true;
    const RobustCovariance result = ComputeRobustCovariance(input);
    ASSERT_EQ(result.status, CovarianceStatus::kOk);
    ExpectSameMatrix(result.covariance, covariance_oracle::SandwichOf(fit.bread, middle), 1e-9);
  }
}

// In the second case errors and regressors are close to a unit root, so I - A is nearly singular.
// With singular values held to 0.97, the inverse of I - A has norm at most 1 / 0.03, about 33.
INSTANTIATE_TEST_SUITE_P(Fixtures, HacPrewhitening,
                         ::testing::Values(PrewhiteningCase{"moderate_ar1", 0.5, 0.7, false},
                                           PrewhiteningCase{"near_unit_root_capped", 0.999, 0.999, true}),
                         [](const auto& case_info) { return case_info.param.name; });

// Prewhitening with ANDREWS91 chooses the bandwidth from the residuals.
TEST(HacPrewhiteningBandwidth, Andrews91IsComputedFromTheWhitenedScores) {
  const covariance_oracle::Simulated data = covariance_oracle::SimulateRegression(150, 0.6, 31);
  const Fit fit = covariance_oracle::LeastSquares(data.x, data.y);
  const std::vector<double> rows = fit.scores.Rows();
  RobustCovarianceInput input = HacInput(rows, 150, 3, kQs, -1);
  input.hac.prewhitening = true;
  const RobustCovariance result = ComputeRobustCovariance(input);
  ASSERT_EQ(result.status, CovarianceStatus::kOk);
  // The whitened scores: v_t - A v_{t-1} with the extension's A (checked
  // against the oracle's above).
  const Dense v = fit.scores.V();
  // The first row has no predecessor to be whitened with, so 150 scores leave 149 residuals, and
  // row t goes to u at t - 1.
  Dense u(149, 3);
  for (int t = 1; t < 150; ++t)
    for (int i = 0; i < 3; ++i) {
      double s = v(t, i);
      for (int j = 0; j < 3; ++j) s -= result.prewhitening(i, j) * v(t - 1, j);
      u(t - 1, i) = s;
    }
  // The intercept's score stays in the VAR, but its residual gets weight 0 in the bandwidth
  // formula.
  const double b = covariance_oracle::AndrewsBandwidth(u, {0, 1, 1}, kQs);
  EXPECT_NEAR(result.bandwidth, b, 1e-10 * b);
  double largest = 0;
  // The oracle whitens the original scores itself, so it is given v and not u; the bandwidth b
  // carries over from the residuals.
  const Dense middle = covariance_oracle::PrewhitenedMiddle(v, kQs, b, largest);
  ExpectSameMatrix(result.covariance, covariance_oracle::SandwichOf(fit.bread, middle), 1e-9);
}

TEST(HacRefusals, UnknownKernelAndBandwidthAreNamed) {
  const std::vector<double> rows{1, -2, 1, -1, 1, 0, 1, 3};
  // The bandwidth 2 is valid, so the unknown kernel is the reason for the status. The next input
  // does the reverse: a known kernel with -5, which is none of the codes for a rule.
  RobustCovarianceInput input = HacInput(rows, 4, 1, 7, 2);
  RobustCovariance result = ComputeRobustCovariance(input);
  EXPECT_EQ(result.status, CovarianceStatus::kUnknownKernel);
  // The message has to contain the offending value, so that a user can see which option was
  // refused.
  EXPECT_NE(nuvhost::qzehccme::DescribeStatus(result.status, input, result).find("kernel code 7"),
            std::string::npos);
  input = HacInput(rows, 4, 1, kBartlett, -5);
  result = ComputeRobustCovariance(input);
  EXPECT_EQ(result.status, CovarianceStatus::kBadBandwidth);
  EXPECT_NE(nuvhost::qzehccme::DescribeStatus(result.status, input, result).find("-5"), std::string::npos);
}

TEST(HacRefusals, PrewhiteningNeedsThreeRows) {
  // Two rows with one regressor: after lagging, a single residual row would remain.
  const std::vector<double> rows{1, -1, 1, 1};
  RobustCovarianceInput input = HacInput(rows, 2, 1, kBartlett, 2);
  input.hac.prewhitening = true;
  EXPECT_EQ(ComputeRobustCovariance(input).status, CovarianceStatus::kTooFewRows);
}

// The lag-window sums form the scores v_t = x_t e_t from the score rows (the
// direct one a block at a time) instead of holding the whole series: every
// element must come out as from the series formed by hand (0 in a column
// left out), for lags that reach across the blocks and the chunks of the
// threads, on one thread and on three; and the bandwidth choices and
// prewhitening read the products alike.
TEST(HacScoreProducts, SumsAndBandwidthsOfTheRowsAreThoseOfTheFormedSeries) {
  constexpr int kRows = 34000, kP = 4;
  std::vector<double> rows;
  rows.reserve(static_cast<std::size_t>(kRows) * (kP + 1));
  // The residual follows a first-order recursion driven by sines, so the series is correlated
  // across rows and the same on each run without a random generator.
  double e = 0;
  for (int t = 0; t < kRows; ++t) {
    e = 0.6 * e + std::sin(0.37 * t) + 0.3 * std::cos(1.91 * t);
    rows.insert(rows.end(), {1.0, std::cos(0.011 * t), std::sin(0.7 * t) + 0.2, 0.001 * (t % 97), e});
  }
  // The second mask drops column 2, so the handling of a column left out is compared as well as
  // the full set.
  for (const std::vector<char>& kept : {std::vector<char>{1, 1, 1, 1}, std::vector<char>{1, 1, 0, 1}}) {
    std::vector<double> formed(static_cast<std::size_t>(kRows) * kP);
    for (int t = 0; t < kRows; ++t) {
      for (int a = 0; a < kP; ++a) {
        // The formed series is packed with kP values to a row, while the source rows have kP + 1
        // because the residual stands at index kP.
        const std::size_t at = static_cast<std::size_t>(t) * kP + static_cast<std::size_t>(a);
        formed[at] = kept[static_cast<std::size_t>(a)] != 0
                         ? rows[static_cast<std::size_t>(t) * (kP + 1) + static_cast<std::size_t>(a)] *
                               rows[static_cast<std::size_t>(t) * (kP + 1) + kP]
                         : 0.0;
      }
    }
    // Both views are built from raw pointers, so formed and rows must stay alive and unresized
    // while they are used. They describe the same scores: series has them multiplied out, while
    // products has the regressors, the stride to the next row and the mask.
    const nuvhost::qzehccme::Series series{formed.data(), kRows, kP};
    const nuvhost::qzehccme::ScoreProducts products{rows.data(), kRows, kP, kP + 1, kept};
    // The bandwidth choices read the products where they stand too.
    const std::vector<double> column_weights{0.0, 1.0, 1.0, 1.0};
    for (const int kernel : {kBartlett, kQs}) {
      // The comparisons in this test are exact. Forming a product on the fly gives the same double
      // as storing it first, so a difference in the last bit means that the two paths add in a
      // different order.
      EXPECT_EQ(nuvhost::qzehccme::Andrews91Bandwidth(products, column_weights, kernel),
                nuvhost::qzehccme::Andrews91Bandwidth(series, column_weights, kernel));
      EXPECT_EQ(nuvhost::qzehccme::NeweyWest94Bandwidth(products, column_weights, kernel, 4.0),
                nuvhost::qzehccme::NeweyWest94Bandwidth(series, column_weights, kernel, 4.0));
    }
    // And so does prewhitening.
    {
      nuvhost::qzehccme::Prewhitening from_rows, from_series;
      const nuvhost::qzehccme::ThreadPlan plan{3, {}};
      // Fatal checks, because the results are read next. The sizes are compared before the loop
      // for the same reason: it indexes both vectors by one length.
      ASSERT_TRUE(nuvhost::qzehccme::Prewhiten(products, kept, plan, from_rows));
      ASSERT_TRUE(nuvhost::qzehccme::Prewhiten(series, kept, plan, from_series));
      ASSERT_EQ(from_rows.residuals.size(), from_series.residuals.size());
      for (std::size_t k = 0; k < from_rows.residuals.size(); ++k)
        ASSERT_EQ(from_rows.residuals[k], from_series.residuals[k]) << k;
      // The recolouring matrices are compared too, since equal residuals alone do not show that
      // both paths undo the whitening alike.
      for (int a = 0; a < kP; ++a) {
        for (int c = 0; c < kP; ++c) EXPECT_EQ(from_rows.recolour(a, c), from_series.recolour(a, c));
      }
    }
    // The bandwidths give lag 0 alone, a few short lags, and lags up to 1099 with positive
    // Bartlett weight, 1 - j / 1100. The long ones pair rows that lie far apart.
    for (const double bandwidth : {0.0, 4.0, 1100.0}) {
      const std::vector<double> weights = nuvhost::qzehccme::LagWeights(kBartlett, bandwidth, 0.0, kRows);
      for (const int threads : {1, 3}) {
        nuvhost::qzehccme::ThreadPlan plan;
        plan.threads = threads;
        for (const LagSumMethod method : {LagSumMethod::Direct, LagSumMethod::Fourier}) {
          // The formed series needs the mask as an argument, while the products carry it
          // themselves. Both calls use the same method and thread count, so the exact comparison
          // is between the two forms of the input and not between methods or numbers of threads.
          const nuvhost::qzehccme::Matrix want = nuvhost::qzehccme::LagWindowSum(series, weights, kept,
                                                                                 method, plan);
          const nuvhost::qzehccme::Matrix got = nuvhost::qzehccme::LagWindowSum(products, weights, method,
                                                                                plan);
          for (int a = 0; a < kP; ++a) {
            for (int c = 0; c < kP; ++c) {
              EXPECT_EQ(got(a, c), want(a, c))
                  << "bandwidth " << bandwidth << " threads " << threads << " Fourier "
                  << (method == LagSumMethod::Fourier) << " (" << a << ", " << c << ")";
            }
          }
        }
      }
    }
  }
}

}  // namespace
