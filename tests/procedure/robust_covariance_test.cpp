// COVEST= through the real host: KESTREL's least-squares fit hands its
// score rows to the host's covariance extension and prints the robust
// standard errors, t values and p-values. Checked against the sandwich
// formulas of tests/host_extensions/robust_covariance_oracle.h and
// Boost.Math's Student t distribution.
#include <gtest/gtest.h>

#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/host_extensions/robust_covariance_oracle.h"
#include "tests/support/program_fixture.h"

namespace {

using covariance_oracle::Dense;
using covariance_oracle::Fit;
using testing_support::ExactNumber;

constexpr int kRows = 80;

struct CovestCase {
  std::string name;
  std::string options;  // the MODEL options
  bool no_intercept;
  int hc_kind;             // 0..4, or -1 for the HAC middle below
  int hac_last_lag;        // Bartlett lags with weight 1 - j / (last + 1)
  bool adjust_df = false;  // the HAC middle times n / (n - k)
};
void PrintTo(const CovestCase& c, std::ostream* os) { *os << c.name; }

class RobustCovarianceProgram : public testing_support::ProgramTest,
                                public ::testing::WithParamInterface<CovestCase> {
 protected:
  RobustCovarianceProgram() : ProgramTest("robust_covariance") {
    data_ = covariance_oracle::SimulateRegression(kRows, 0.6, 19);
    std::ofstream csv(directory_ / "sim.csv");
    csv << "x1,x2,y\n";
    for (int i = 0; i < kRows; ++i) {
      csv << ExactNumber(data_.x(i, 1)) << ',' << ExactNumber(data_.x(i, 2)) << ','
          << ExactNumber(data_.y[static_cast<std::size_t>(i)]) << '\n';
    }
  }
  covariance_oracle::Simulated data_;
};

TEST_P(RobustCovarianceProgram, PrintsRobustStandardErrorsTValuesAndPValues) {
  const CovestCase& c = GetParam();
  const auto& step = Run("proc kestrel data=sim optimizer=nlp; model y = x1 x2 / " + c.options + "; run;");
  EXPECT_EQ(step.completion, 0);
  for (const auto& entry : step.log) {
    EXPECT_EQ(entry.text.find("covariance-matrix extension is not available"), std::string::npos)
        << entry.text;
  }
  // The oracle's design: the intercept unless NOINT, then x1 and x2.
  const int first = c.no_intercept ? 1 : 0;
  const int p = 3 - first;
  Dense x(kRows, p);
  for (int i = 0; i < kRows; ++i)
    for (int j = 0; j < p; ++j) x(i, j) = data_.x(i, j + first);
  const Fit fit = covariance_oracle::LeastSquares(x, data_.y);
  Dense v = c.hc_kind >= 0 ? covariance_oracle::Hc(fit, c.hc_kind, p)
                           : covariance_oracle::SandwichOf(
                                 fit.bread, covariance_oracle::PairSum(fit.scores.V(), 1,
                                                                       c.hac_last_lag + 1.0, c.hac_last_lag));
  if (c.adjust_df) {
    for (double& value : v.v) value *= static_cast<double>(kRows) / (kRows - p);
  }
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 1u);
  const auto& table = *tables[0];
  ASSERT_EQ(table.rows.size(), static_cast<std::size_t>(p));
  const boost::math::students_t t_distribution(kRows - p);
  for (int j = 0; j < p; ++j) {
    SCOPED_TRACE(j);
    const auto& row = table.rows[static_cast<std::size_t>(j)];
    const double se = std::sqrt(v(j, j));
    const double t = fit.b[static_cast<std::size_t>(j)] / se;
    EXPECT_NEAR(row[Column(table, "StdErr")].number, se, 1e-9 * se);
    EXPECT_NEAR(row[Column(table, "tValue")].number, t, 1e-8 * std::fabs(t));
    const double pvalue = 2 * boost::math::cdf(boost::math::complement(t_distribution, std::fabs(t)));
    EXPECT_NEAR(row[Column(table, "Probt")].number, pvalue, 1e-9 + 1e-7 * pvalue);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Covest, RobustCovarianceProgram,
    ::testing::Values(
        CovestCase{"HC0", "covest=hc0", false, 0, 0}, CovestCase{"HC3", "covest=hc3", false, 3, 0},
        CovestCase{"HC4_noint", "noint covest=hc4", true, 4, 0},
        CovestCase{"HAC_Bartlett_bandwidth4", "covest=hac(kernel=bartlett, bandwidth=4)", false, -1, 3},
        CovestCase{"HAC_noint", "noint covest=hac(kernel=bartlett, bandwidth=4)", true, -1, 3},
        CovestCase{"HAC_adjustdf", "covest=hac(kernel=bartlett, bandwidth=4, adjustdf)", false, -1, 3, true},
        // n = 80: int(0.75 80^0.3333 + 0.5) = 3, so lags 1 and 2 count.
        CovestCase{"NeweyWest", "covest=neweywest", false, -1, 2}),
    [](const auto& case_info) { return case_info.param.name; });

// A column the fit drops as collinear (x3 = 3 + 2 x1) has no estimate of
// its own: its standard error and its row and column of CovB are missing,
// and every other entry is the HC0 sandwich of the fit without it.
TEST_F(RobustCovarianceProgram, DroppedColumnShowsMissingCovariances) {
  std::ofstream csv(directory_ / "collinear.csv");
  csv << "x1,x2,x3,y\n";
  for (int i = 0; i < kRows; ++i) {
    csv << ExactNumber(data_.x(i, 1)) << ',' << ExactNumber(data_.x(i, 2)) << ','
        << ExactNumber(3 + 2 * data_.x(i, 1)) << ',' << ExactNumber(data_.y[static_cast<std::size_t>(i)])
        << '\n';
  }
  csv.close();
  const auto& step = Run("proc kestrel data=collinear; model y = x1 x2 x3 / covest=hc0 covb; run;");
  EXPECT_EQ(step.completion, 0);
  constexpr int p = 3;
  Dense x(kRows, p);
  for (int i = 0; i < kRows; ++i)
    for (int j = 0; j < p; ++j) x(i, j) = data_.x(i, j);
  const Dense v = covariance_oracle::Hc(covariance_oracle::LeastSquares(x, data_.y), 0, p);
  const auto estimates = Named(step, "ParameterEstimates");
  const auto covariances = Named(step, "CovB");
  ASSERT_EQ(estimates.size(), 1u);
  ASSERT_EQ(covariances.size(), 1u);
  const nuvhost::OutputItem& covb = *covariances[0];
  ASSERT_EQ(covb.row_names, (std::vector<std::string>{"Intercept", "x1", "x2", "x3"}));
  ASSERT_EQ(covb.rows.size(), 4u);
  EXPECT_EQ(estimates[0]->rows[3][Column(*estimates[0], "StdErr")].kind, nuvhost::CellKind::Missing);
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = 0; j < 4; ++j) {
      SCOPED_TRACE(std::to_string(i) + "," + std::to_string(j));
      const auto& cell = covb.rows[i][j];
      if (i == 3 || j == 3) {
        EXPECT_EQ(cell.kind, nuvhost::CellKind::Missing);
        continue;
      }
      const double expected = v(static_cast<int>(i), static_cast<int>(j));
      EXPECT_NEAR(cell.number, expected,
                  1e-9 * std::sqrt(v(static_cast<int>(i), static_cast<int>(i)) *
                                   v(static_cast<int>(j), static_cast<int>(j))));
    }
  }
}

}  // namespace

namespace {

class RobustCovarianceRefused : public testing_support::ProgramTest {
 protected:
  RobustCovarianceRefused() : ProgramTest("robust_covariance_refused") {
    std::ofstream csv(directory_ / "three.csv");
    csv << "x1,x2,y\n1,0.5,2\n2,-0.5,1\n3,2,7\n";
  }
};

// Three rows, three parameters: the extension says why it cannot help and
// the step goes on with the ordinary covariance.
TEST_F(RobustCovarianceRefused, TooFewRowsIsExplainedAndTheStepGoesOn) {
  const auto& step = Run("proc kestrel data=three optimizer=nlp; model y = x1 x2 / covest=hc1; run;");
  EXPECT_EQ(step.completion, 0);
  bool reason = false, fallback = false;
  for (const auto& entry : step.log) {
    reason = reason ||
             entry.text == "The robust covariance needs more observations (3) than free parameters (3).";
    fallback = fallback || (entry.group == 328 && entry.number == 553);
  }
  EXPECT_TRUE(reason);
  EXPECT_TRUE(fallback);
  EXPECT_EQ(Named(step, "ParameterEstimates").size(), 1u);
}

// A regressor with values near 1e150 and a response near 1e146: x e in a
// row is beyond 1e154, so the sandwich's middle overflows. The robust
// covariance is refused as one the extension cannot compute (328/553) and
// the standard errors are the ordinary ones, in the least-squares and the
// final AR fit alike, never 0 with an infinite t value.
TEST_F(RobustCovarianceRefused, ASandwichBeyondDoubleKeepsTheOrdinaryStandardErrors) {
  {
    std::ofstream csv(directory_ / "huge.csv");
    csv << "y,x\n"
           "3.775881983015979e+145,-1.224072675713965e+150\n"
           "-5.132099485894354e+145,0.9949996276709397\n"
           "-6.552940501343623e+144,-1.328979200686309\n"
           "1.0981847664441083e+146,4.78012102249154e+149\n"
           "-1.2928644508468463e+146,-1.2158745995120142\n"
           "4.740857132903602e+145,0.7059279025963143\n"
           "9.824589072499043e+145,1.5337857286814511e+150\n"
           "-2.7423662188538926e+145,-0.10178149710749891\n"
           "-2.888019556653029e+145,2.5705280509823467\n"
           "-1.1383433665031757e+146,-7.849353784015643e+149\n"
           "1.453134652743637e+145,0.09546082324696264\n"
           "-6.215834662536746e+144,-0.3448655969718953\n";
  }
  for (const std::string model : {"model y = x", "model y = x / nlag=1"}) {
    const auto& ordinary = Run("proc kestrel data=huge; " + model + "; run;");
    ASSERT_EQ(ordinary.completion, 0) << model;
    const auto want = Named(ordinary, "ParameterEstimates");
    const std::string options = model.find('/') == std::string::npos ? " / covest=hc0" : " covest=hc0";
    const auto& step = Run("proc kestrel data=huge; " + model + options + "; run;");
    EXPECT_EQ(step.completion, 0) << model;
    bool fallback = false;
    for (const auto& entry : step.log) fallback = fallback || (entry.group == 328 && entry.number == 553);
    EXPECT_TRUE(fallback) << model;
    const auto shown = Named(step, "ParameterEstimates");
    ASSERT_EQ(shown.size(), want.size()) << model;
    for (std::size_t k = 0; k < shown.size(); ++k) {
      ASSERT_EQ(shown[k]->rows.size(), want[k]->rows.size());
      for (std::size_t i = 0; i < shown[k]->rows.size(); ++i) {
        for (const char* cell : {"StdErr", "tValue"}) {
          const auto& got = shown[k]->rows[i][Column(*shown[k], cell)];
          const auto& expected = want[k]->rows[i][Column(*want[k], cell)];
          ASSERT_EQ(got.kind, nuvhost::CellKind::Number) << model << " " << k << " " << i << " " << cell;
          EXPECT_TRUE(std::isfinite(got.number) && got.number != 0) << model << " " << cell;
          EXPECT_EQ(got.number, expected.number) << model << " " << k << " " << i << " " << cell;
        }
      }
    }
  }
}

}  // namespace
