// HC0-HC4 of the covariance extension against hand calculations and the
// textbook sandwich formulas (robust_covariance_oracle.h).
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "host/extensions/qzehccme/robust_covariance.h"
#include "tests/host_extensions/robust_covariance_checks.h"
#include "tests/host_extensions/robust_covariance_oracle.h"

namespace {

using covariance_checks::ExpectSameMatrix;
using covariance_checks::InputFor;
using covariance_oracle::Dense;
using covariance_oracle::Fit;
using nuvhost::qzehccme::ComputeRobustCovariance;
using nuvhost::qzehccme::CovarianceKind;
using nuvhost::qzehccme::CovarianceStatus;
using nuvhost::qzehccme::RobustCovariance;
using nuvhost::qzehccme::RobustCovarianceInput;

// y = 1, 2, 3, 6 on an intercept alone: residuals -2, -1, 0, 3 (sum of
// squares 14), every leverage 1/4, k = 1.
struct HandCase {
  std::string name;
  CovarianceKind kind;
  // The only entry of the covariance. Both outer factors of the sandwich are (X'X)^-1 = 1/4, so
  // the unweighted value is 14 / 16, and each kind changes only the weight on the squared
  // residuals.
  double variance;
};
// GoogleTest finds this overload by argument-dependent lookup, so a failing case shows its name
// instead of the bytes of the struct.
void PrintTo(const HandCase& c, std::ostream* os) { *os << c.name; }

class HcByHand : public ::testing::TestWithParam<HandCase> {};

TEST_P(HcByHand, InterceptOnlyModel) {
  // Each row is the regressor followed by its residual, so eight numbers make four rows of width
  // two.
  const std::vector<double> rows{1, -2, 1, -1, 1, 0, 1, 3};
  const RobustCovariance result = ComputeRobustCovariance(InputFor(rows, 4, 1, GetParam().kind));
  ASSERT_EQ(result.status, CovarianceStatus::kOk);
  EXPECT_NEAR(result.covariance(0, 0), GetParam().variance, 1e-14);
  EXPECT_EQ(result.free_parameters, 1);
}

// HC1 multiplies 14 / 16 by n / (n - k) = 4 / 3, which gives 14 / 12. HC2 divides each squared
// residual by 1 - 1/4 = 0.75 and HC3 by its square, 0.5625. The leverages are equal, so the
// divisor comes out of the sum.
INSTANTIATE_TEST_SUITE_P(
    Kinds, HcByHand,
    ::testing::Values(HandCase{"HC0_14_over_16", CovarianceKind::Hc0, 14.0 / 16},
                      HandCase{"HC1_14_over_4_times_3", CovarianceKind::Hc1, 14.0 / 12},
                      HandCase{"HC2_leverage_one_quarter", CovarianceKind::Hc2, 14.0 / (0.75 * 16)},
                      HandCase{"HC3_squared", CovarianceKind::Hc3, 14.0 / (0.5625 * 16)},
                      // n h / k = 1: HC4 reduces to HC2 here.
                      HandCase{"HC4_exponent_one", CovarianceKind::Hc4, 14.0 / (0.75 * 16)}),
    [](const auto& case_info) { return case_info.param.name; });

struct KindCase {
  std::string name;
  CovarianceKind kind;
  // The oracle takes the kind as a plain integer, so each case carries both forms and the two must
  // name the same formula.
  int oracle_kind;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

const KindCase kKinds[] = {{"HC0", CovarianceKind::Hc0, 0},
                           {"HC1", CovarianceKind::Hc1, 1},
                           {"HC2", CovarianceKind::Hc2, 2},
                           {"HC3", CovarianceKind::Hc3, 3},
                           {"HC4", CovarianceKind::Hc4, 4}};

class HcFormulas : public ::testing::TestWithParam<KindCase> {
 protected:
  covariance_oracle::Simulated data = covariance_oracle::SimulateRegression(60, 0.5, 7);
};

TEST_P(HcFormulas, MatchTheSandwichOnASimulatedHeteroscedasticAr1Fit) {
  const Fit fit = covariance_oracle::LeastSquares(data.x, data.y);
  const std::vector<double> rows = fit.scores.Rows();
  const RobustCovariance result = ComputeRobustCovariance(InputFor(rows, 60, 3, GetParam().kind));
  ASSERT_EQ(result.status, CovarianceStatus::kOk);
  // The last count is k. HC1 scales by n / (n - k), here 60 / 57, so a wrong k would show in that
  // case.
  ExpectSameMatrix(result.covariance, covariance_oracle::Hc(fit, GetParam().oracle_kind, 3), 1e-11);
}

// The restricted fit b1 + b2 = 1: the bread is the leading block of the
// bordered inverse and k = p - 1.
TEST_P(HcFormulas, MatchTheSandwichOfARestrictedFit) {
  Dense r(1, 3);
  r(0, 1) = 1;
  r(0, 2) = 1;
  // The right-hand side 1.0 goes only to the fit. It shapes the residuals, while the covariance
  // input below takes just the row of coefficients.
  const Fit fit = covariance_oracle::LeastSquares(data.x, data.y, r, {1.0});
  const std::vector<double> rows = fit.scores.Rows();
  RobustCovarianceInput input = InputFor(rows, 60, 3, GetParam().kind);
  input.restriction_rows = r.v;
  input.restriction_count = 1;
  input.restriction_stride = 3;
  const RobustCovariance result = ComputeRobustCovariance(input);
  ASSERT_EQ(result.status, CovarianceStatus::kOk);
  EXPECT_EQ(result.free_parameters, 2);
  ExpectSameMatrix(result.covariance, covariance_oracle::Hc(fit, GetParam().oracle_kind, 2), 1e-10);
  // The restricted estimates' covariance is singular along R: Var(b1 + b2) = 0.
  const auto& v = result.covariance;
  // This is r V r' written out for r = (0, 1, 1). Rounding can leave it slightly off zero, so the
  // bound is scaled by the variance of b1.
  EXPECT_NEAR(v(1, 1) + 2 * v(1, 2) + v(2, 2), 0.0, 1e-12 * v(1, 1));
}

// A restriction repeated twice adds nothing: the redundant row is left out.
TEST_P(HcFormulas, RepeatedRestrictionIsRedundant) {
  Dense r(1, 3);
  r(0, 1) = 1;
  r(0, 2) = 1;
  const Fit fit = covariance_oracle::LeastSquares(data.x, data.y, r, {1.0});
  const std::vector<double> rows = fit.scores.Rows();
  RobustCovarianceInput input = InputFor(rows, 60, 3, GetParam().kind);
  const std::vector<double> twice{0, 1, 1, 0, 2, 2};
  input.restriction_rows = twice;
  input.restriction_count = 2;
  input.restriction_stride = 3;
  const RobustCovariance result = ComputeRobustCovariance(input);
  ASSERT_EQ(result.status, CovarianceStatus::kOk);
  // Two rows are handed in but their rank is one, so k is 3 - 1 = 2. Counting both would give k =
  // 1 and an HC1 factor of 60 / 59 instead of 60 / 58.
  EXPECT_EQ(result.free_parameters, 2);
  ExpectSameMatrix(result.covariance, covariance_oracle::Hc(fit, GetParam().oracle_kind, 2), 1e-10);
}

// x3 = x1 + x2 is collinear: with its status '0' (or found collinear when
// not marked) its row and column are zero and the rest is the covariance of
// the model without it.
TEST_P(HcFormulas, CollinearColumnStaysZero) {
  const Fit fit = covariance_oracle::LeastSquares(data.x, data.y);
  std::vector<double> rows;
  for (int i = 0; i < 60; ++i) {
    // Adding a column that the others already span leaves the residuals unchanged, so those of the
    // three-column fit serve here. Each row has five numbers: four regressors and the residual.
    rows.insert(rows.end(), {data.x(i, 0), data.x(i, 1), data.x(i, 2), data.x(i, 1) + data.x(i, 2),
                             fit.scores.e[static_cast<std::size_t>(i)]});
  }
  const Dense want = covariance_oracle::Hc(fit, GetParam().oracle_kind, 3);
  // The marked run clears the column's flag itself; the other leaves it set, so the computation
  // has to find the dependence. Both must reach the same answer.
  for (const bool marked : {true, false}) {
    SCOPED_TRACE(marked ? "marked" : "found");
    RobustCovarianceInput input = InputFor(rows, 60, 4, GetParam().kind);
    if (marked) input.in_fit[3] = 0;
    const RobustCovariance result = ComputeRobustCovariance(input);
    ASSERT_EQ(result.status, CovarianceStatus::kOk);
    EXPECT_EQ(result.free_parameters, 3);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(result.covariance(3, i), 0.0);
      EXPECT_EQ(result.covariance(i, 3), 0.0);
    }
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(result.covariance(i, j), want(i, j), 1e-9 * std::fabs(want(0, 0)));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, HcFormulas, ::testing::ValuesIn(kKinds),
                         [](const auto& case_info) { return case_info.param.name; });

TEST(HcRefusals, NoMoreRowsThanFreeParametersIsRefusedWithTheCounts) {
  // Two independent regressors and a residual in each of two rows, so n = k = 2 and the HC1 factor
  // n / (n - k) would divide by zero.
  const std::vector<double> rows{1, 0, 0.5, 1, 1, -0.5};
  const RobustCovarianceInput input = InputFor(rows, 2, 2, CovarianceKind::Hc1);
  const RobustCovariance result = ComputeRobustCovariance(input);
  EXPECT_EQ(result.status, CovarianceStatus::kTooFewRows);
  EXPECT_EQ(nuvhost::qzehccme::DescribeStatus(result.status, input, result),
            "The robust covariance needs more observations (2) than free parameters (2).");
}

TEST(HcRefusals, EveryColumnDroppedIsRefused) {
  const std::vector<double> rows{1, 0.5, 1, -0.5, 1, 0.25};
  // Three rows are enough for one column, so the refusal comes from the cleared flag and not from
  // the row count.
  RobustCovarianceInput input = InputFor(rows, 3, 1, CovarianceKind::Hc0);
  input.in_fit[0] = 0;
  EXPECT_EQ(ComputeRobustCovariance(input).status, CovarianceStatus::kNoParameters);
}

}  // namespace
