// Linear hypotheses L b = c: the consistency check of restriction sets, and
// the Wald and F statistics against the quadratic form computed with LAPACK
// and p-values from Boost.Math.
#include "estimation/linear_restrictions.h"

#include <gtest/gtest.h>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/fisher_f.hpp>

#include <string>
#include <vector>

#include "interface/missing_values.h"
#include "kernels/packed_storage.h"
#include "tests/estimation/restricted_least_squares_oracle.h"

namespace {

using kestrel::HypothesisFit;
using kestrel::HypothesisOutcome;
using kestrel::LinearHypothesis;

LinearHypothesis Hypothesis(int parameters, std::vector<std::vector<double>> rows, std::vector<double> rhs) {
  LinearHypothesis h;
  h.count = static_cast<int>(rows.size());
  h.parameters = parameters;
  for (const auto& row : rows) h.rows.insert(h.rows.end(), row.begin(), row.end());
  h.rhs = std::move(rhs);
  return h;
}

struct SystemCase {
  const char* name;
  std::vector<std::vector<double>> rows;
  std::vector<double> rhs;
  std::vector<int> dependent;
  int contradictory;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const SystemCase& test_case, std::ostream* out) { *out << test_case.name; }

class RestrictionSystem : public ::testing::TestWithParam<SystemCase> {};

TEST_P(RestrictionSystem, DependentAndContradictoryEquationsAreFound) {
  const SystemCase& c = GetParam();
  const auto check = kestrel::CheckRestrictionSystem(Hypothesis(3, c.rows, c.rhs));
  EXPECT_EQ(check.dependent, c.dependent);
  EXPECT_EQ(check.contradictory, c.contradictory);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestrictionSystem,
    ::testing::Values(SystemCase{"Independent", {{1, 1, 0}, {0, 1, -2}}, {1, 0}, {}, -1},
                      SystemCase{"RepeatedTwice", {{1, 1, 0}, {2, 2, 0}}, {1, 2}, {1}, -1},
                      SystemCase{"SameLeftOtherRight", {{1, 0, 0}, {1, 0, 0}}, {1, 2}, {1}, 1},
                      SystemCase{"SumOfTheOthers", {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {1, 2, 3}, {2}, -1},
                      SystemCase{"SumWithOtherRight", {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {1, 2, 4}, {2}, 2},
                      SystemCase{"LargeCoefficients", {{1e8, 1e8, 0}, {3e8, 3e8, 0}}, {1e8, 3e8}, {1}, -1}),
    [](const ::testing::TestParamInfo<SystemCase>& param) { return std::string(param.param.name); });

class HypothesisStatistics : public ::testing::Test {
 protected:
  // A positive definite covariance over 3 parameters, packed, with one
  // leading row and column that the hypotheses skip (the intercept slot of
  // a model without intercept).
  HypothesisStatistics() {
    full_ = estimation_test::Zeros(3, 3);
    const double a[3][3] = {{2.0, 0.3, -0.4}, {0.3, 1.5, 0.2}, {-0.4, 0.2, 0.9}};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) full_(i, j) = a[i][j];
    packed_.assign(kestrel::PackedSize(4), 0.0);
    packed_[0] = 99.0;  // the skipped slot
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j <= i; ++j)
        packed_[static_cast<std::size_t>(kestrel::PackedIndex(i + 1, j + 1))] = a[i][j];
    fit_.estimates = b_;
    fit_.covariance = packed_;
    fit_.first_position = 1;
    fit_.s2 = 0.7;
    fit_.denominator_df = 30;
  }

  std::vector<double> b_ = {0.8, -0.3, 1.4};
  std::vector<double> packed_;
  estimation_test::Matrix full_;
  HypothesisFit fit_;
};

TEST_F(HypothesisStatistics, WaldAndFMatchTheQuadraticForm) {
  const LinearHypothesis h = Hypothesis(3, {{1, -1, 0}, {0, 2, 1}}, {0.5, 1.0});
  estimation_test::Matrix l = estimation_test::Zeros(2, 3);
  for (int j = 0; j < 3; ++j) {
    l(0, j) = h.rows[static_cast<std::size_t>(j)];
    l(1, j) = h.rows[static_cast<std::size_t>(3 + j)];
  }
  const double q = estimation_test::QuadraticFormOf(l, h.rhs, b_, full_);

  const kestrel::WaldResult w = kestrel::ComputeWaldStatistic(h, fit_);
  ASSERT_EQ(w.outcome, HypothesisOutcome::kComputed);
  EXPECT_NEAR(w.statistic, q / fit_.s2, 1e-12 * q / fit_.s2);
  EXPECT_EQ(w.df, 2);
  EXPECT_NEAR(w.p_value, boost::math::cdf(boost::math::complement(boost::math::chi_squared(2), q / fit_.s2)),
              1e-10);

  const kestrel::FResult f = kestrel::ComputeFStatistic(h, fit_);
  ASSERT_EQ(f.outcome, HypothesisOutcome::kComputed);
  const double expected = q / fit_.s2 / 2;
  EXPECT_NEAR(f.f, expected, 1e-12 * expected);
  EXPECT_NEAR(f.numerator_mean_square, q / 2, 1e-12 * q);
  EXPECT_DOUBLE_EQ(f.denominator_mean_square, fit_.s2);
  EXPECT_EQ(f.numerator_df, 2);
  EXPECT_EQ(f.denominator_df, 30);
  EXPECT_NEAR(f.p_value, boost::math::cdf(boost::math::complement(boost::math::fisher_f(2, 30), expected)),
              1e-10);
}

// An unscaled covariance (a nonlinear fit, s2 = 1): the Wald statistic is
// the form itself and the F table has no denominator mean square.
TEST_F(HypothesisStatistics, NonlinearFitHasNoDenominatorMeanSquare) {
  fit_.s2 = 1.0;
  fit_.scaled = false;
  const LinearHypothesis h = Hypothesis(3, {{0, 0, 1}}, {1.0});
  const double q = (b_[2] - 1.0) * (b_[2] - 1.0) / full_(2, 2);
  EXPECT_NEAR(kestrel::ComputeWaldStatistic(h, fit_).statistic, q, 1e-12);
  const kestrel::FResult f = kestrel::ComputeFStatistic(h, fit_);
  EXPECT_NEAR(f.f, q, 1e-12);
  EXPECT_TRUE(nuv::IsMissing(f.denominator_mean_square));
}

// Two equations of which one is a multiple of the other: no statistic.
TEST_F(HypothesisStatistics, DependentEquationsGiveMissingStatistics) {
  const LinearHypothesis h = Hypothesis(3, {{1, 1, 0}, {2, 2, 0}}, {0, 0});
  const kestrel::WaldResult w = kestrel::ComputeWaldStatistic(h, fit_);
  EXPECT_EQ(w.outcome, HypothesisOutcome::kRankDeficient);
  EXPECT_TRUE(nuv::IsMissing(w.statistic));
  const kestrel::FResult f = kestrel::ComputeFStatistic(h, fit_);
  EXPECT_EQ(f.outcome, HypothesisOutcome::kRankDeficient);
  EXPECT_TRUE(nuv::IsMissing(f.f));
}

// A perfect fit (s2 = 0): Wald 0, F 0 with missing mean squares.
TEST_F(HypothesisStatistics, PerfectFitGivesZeroStatistics) {
  fit_.s2 = 0.0;
  const LinearHypothesis h = Hypothesis(3, {{1, 0, 0}}, {0.0});
  EXPECT_EQ(kestrel::ComputeWaldStatistic(h, fit_).statistic, 0.0);
  const kestrel::FResult f = kestrel::ComputeFStatistic(h, fit_);
  EXPECT_EQ(f.f, 0.0);
  EXPECT_TRUE(nuv::IsMissing(f.numerator_mean_square));
  EXPECT_TRUE(nuv::IsMissing(f.denominator_mean_square));
}

TEST_F(HypothesisStatistics, UnknownVarianceGivesMissingStatistics) {
  fit_.s2 = nuv::kOrdinaryMissing;
  const LinearHypothesis h = Hypothesis(3, {{1, 0, 0}}, {0.0});
  EXPECT_TRUE(nuv::IsMissing(kestrel::ComputeWaldStatistic(h, fit_).statistic));
  EXPECT_TRUE(nuv::IsMissing(kestrel::ComputeFStatistic(h, fit_).f));
}

// A finite quadratic form over an error variance near the smallest double
// (a response in units of 1e-154): the quotient is beyond the largest
// double, an overflow like the form's own, never an infinite statistic.
TEST_F(HypothesisStatistics, QuotientBeyondTheLargestDoubleIsAnOverflow) {
  fit_.s2 = 8e-309;
  const LinearHypothesis h = Hypothesis(3, {{0, 1, 0}}, {1e4});
  const kestrel::WaldResult w = kestrel::ComputeWaldStatistic(h, fit_);
  EXPECT_EQ(w.outcome, HypothesisOutcome::kOverflow);
  EXPECT_TRUE(nuv::IsMissing(w.statistic));
  EXPECT_TRUE(nuv::IsMissing(w.p_value));
  const kestrel::FResult f = kestrel::ComputeFStatistic(h, fit_);
  EXPECT_EQ(f.outcome, HypothesisOutcome::kOverflow);
  EXPECT_TRUE(nuv::IsMissing(f.f));
  EXPECT_TRUE(nuv::IsMissing(f.p_value));
}

TEST_F(HypothesisStatistics, OverflowingDiscrepancyIsReported) {
  const LinearHypothesis h = Hypothesis(3, {{1, 0, 0}}, {-1e308});
  packed_[static_cast<std::size_t>(kestrel::PackedIndex(1, 1))] = 1e300;
  EXPECT_EQ(kestrel::ComputeWaldStatistic(h, fit_).outcome, HypothesisOutcome::kOverflow);
}

}  // namespace
