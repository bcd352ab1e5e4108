// COVEST= with NLAG=1 under the Yule-Walker methods through the real host:
// the final estimates show the robust standard errors of the regression on
// the whitened rows. The oracle whitens the rows by the Prais-Winsten
// transformation with the printed AR1 estimate, refits by least squares
// and forms the sandwich (X'X)^-1 X' diag(w e^2) X (X'X)^-1 (or the HAC
// middle) from tests/host_extensions/robust_covariance_oracle.h, LAPACK
// doing the inverse; t values against Student t from Boost.Math.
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

constexpr int kArRows = 80;

struct ArCovestCase {
  std::string name;
  std::string options;  // the MODEL options
  bool no_intercept;
  int hc_kind;       // 0..4, or -1 for the Bartlett HAC middle below
  int hac_last_lag;  // Bartlett lags with weight 1 - j / (last + 1)
};
void PrintTo(const ArCovestCase& c, std::ostream* os) { *os << c.name; }

class ArRobustCovarianceProgram : public testing_support::ProgramTest,
                                  public ::testing::WithParamInterface<ArCovestCase> {
 protected:
  ArRobustCovarianceProgram() : ProgramTest("ar_robust_covariance") {
    data_ = covariance_oracle::SimulateRegression(kArRows, 0.6, 23);
    std::ofstream csv(directory_ / "sim.csv");
    csv << "x1,x2,y\n";
    for (int i = 0; i < kArRows; ++i) {
      csv << ExactNumber(data_.x(i, 1)) << ',' << ExactNumber(data_.x(i, 2)) << ','
          << ExactNumber(data_.y[static_cast<std::size_t>(i)]) << '\n';
    }
  }
  covariance_oracle::Simulated data_;
};

TEST_P(ArRobustCovarianceProgram, FinalEstimatesShowTheSandwichOfTheWhitenedRows) {
  const ArCovestCase& c = GetParam();
  const auto& step = Run("proc kestrel data=sim; model y = x1 x2 / nlag=1 " + c.options + "; run;");
  EXPECT_EQ(step.completion, 0);
  for (const auto& entry : step.log) {
    EXPECT_FALSE(entry.group == 328 && entry.number == 553) << entry.text;
  }
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 2u);  // least squares, then the final model
  const auto& table = *tables[1];
  const int first = c.no_intercept ? 1 : 0;
  const int p = 3 - first;
  ASSERT_EQ(table.rows.size(), static_cast<std::size_t>(p + 1));
  ASSERT_EQ(table.rows[static_cast<std::size_t>(p)][Column(table, "Variable")].text, "AR1");
  // e_t + AR1 e_(t-1) = u_t: phi = -AR1.
  const double phi = -table.rows[static_cast<std::size_t>(p)][Column(table, "Estimate")].number;
  ASSERT_LT(std::fabs(phi), 1.0);

  // Prais-Winsten: the first row times sqrt(1 - phi^2), every later row
  // minus phi times the row before.
  Dense x(kArRows, p);
  std::vector<double> y(kArRows);
  const double first_scale = std::sqrt(1 - phi * phi);
  for (int i = 0; i < kArRows; ++i) {
    const auto whiten = [&](double now, double before) {
      return i == 0 ? first_scale * now : now - phi * before;
    };
    for (int j = 0; j < p; ++j) {
      x(i, j) = whiten(data_.x(i, j + first), i > 0 ? data_.x(i - 1, j + first) : 0.0);
    }
    y[static_cast<std::size_t>(i)] = whiten(data_.y[static_cast<std::size_t>(i)],
                                            i > 0 ? data_.y[static_cast<std::size_t>(i - 1)] : 0.0);
  }
  const Fit fit = covariance_oracle::LeastSquares(x, y);
  const Dense v = c.hc_kind >= 0
                      ? covariance_oracle::Hc(fit, c.hc_kind, p)
                      : covariance_oracle::SandwichOf(
                            fit.bread, covariance_oracle::PairSum(fit.scores.V(), 1, c.hac_last_lag + 1.0,
                                                                  c.hac_last_lag));
  // Error DF: the rows less the regression parameters and the AR parameter.
  const boost::math::students_t t_distribution(kArRows - p - 1);
  for (int j = 0; j < p; ++j) {
    SCOPED_TRACE(j);
    const auto& row = table.rows[static_cast<std::size_t>(j)];
    const double b = fit.b[static_cast<std::size_t>(j)];
    EXPECT_NEAR(row[Column(table, "Estimate")].number, b, 1e-8 * (1 + std::fabs(b)));
    const double se = std::sqrt(v(j, j));
    const double t = b / se;
    EXPECT_NEAR(row[Column(table, "StdErr")].number, se, 1e-8 * se);
    EXPECT_NEAR(row[Column(table, "tValue")].number, t, 1e-7 * std::fabs(t));
    const double pvalue = 2 * boost::math::cdf(boost::math::complement(t_distribution, std::fabs(t)));
    EXPECT_NEAR(row[Column(table, "Probt")].number, pvalue, 1e-9 + 1e-6 * pvalue);
  }
}

INSTANTIATE_TEST_SUITE_P(
    ArCovest, ArRobustCovarianceProgram,
    ::testing::Values(ArCovestCase{"YW_HC0", "method=yw covest=hc0", false, 0, 0},
                      ArCovestCase{"YW_HC1", "method=yw covest=hc1", false, 1, 0},
                      ArCovestCase{"ITYW_HC0", "method=ityw covest=hc0", false, 0, 0},
                      ArCovestCase{"YW_HC3_noint", "method=yw noint covest=hc3", true, 3, 0},
                      ArCovestCase{"YW_HAC_Bartlett_bandwidth4",
                                   "method=yw covest=hac(kernel=bartlett, bandwidth=4)", false, -1, 3}),
    [](const auto& case_info) { return case_info.param.name; });

class ArRobustCovarianceNotes : public testing_support::ProgramTest {
 protected:
  ArRobustCovarianceNotes() : ProgramTest("ar_robust_covariance_notes") {
    const auto data = covariance_oracle::SimulateRegression(kArRows, 0.6, 29);
    std::ofstream csv(directory_ / "sim.csv");
    csv << "x1,x2,y\n";
    for (int i = 0; i < kArRows; ++i) {
      csv << ExactNumber(data.x(i, 1)) << ',' << ExactNumber(data.x(i, 2)) << ','
          << ExactNumber(data.y[static_cast<std::size_t>(i)]) << '\n';
    }
  }
  static bool Logged(const nuvhost::StepRecord& step, int number) {
    for (const auto& entry : step.log) {
      if (entry.group == 328 && entry.number == number) return true;
    }
    return false;
  }
  // The final model's standard errors.
  std::vector<double> FinalStandardErrors(const nuvhost::StepRecord& step) {
    std::vector<double> out;
    const auto tables = Named(step, "ParameterEstimates");
    if (tables.size() < 2) return out;
    for (const auto& row : tables[1]->rows) out.push_back(row[Column(*tables[1], "StdErr")].number);
    return out;
  }
};

// ULS and ML keep the covariance of their own iterations: the log says so
// and the final standard errors are those of the run without COVEST=.
TEST_F(ArRobustCovarianceNotes, MaximumLikelihoodKeepsItsOwnCovarianceAndSaysSo) {
  const std::vector<double> ordinary = FinalStandardErrors(
      Run("proc kestrel data=sim; model y = x1 x2 / nlag=1 method=ml; run;"));
  const auto& step = Run("proc kestrel data=sim; model y = x1 x2 / nlag=1 method=ml covest=hc0; run;");
  EXPECT_EQ(step.completion, 0);
  EXPECT_TRUE(Logged(step, 554));
  const std::vector<double> shown = FinalStandardErrors(step);
  ASSERT_EQ(shown.size(), 4u);
  ASSERT_EQ(shown.size(), ordinary.size());
  for (std::size_t j = 0; j < shown.size(); ++j) EXPECT_DOUBLE_EQ(shown[j], ordinary[j]);
}

TEST_F(ArRobustCovarianceNotes, YuleWalkerWithoutCovestHasNoNote) {
  const auto& step = Run("proc kestrel data=sim; model y = x1 x2 / nlag=1 method=yw; run;");
  EXPECT_EQ(step.completion, 0);
  EXPECT_FALSE(Logged(step, 554));
  EXPECT_FALSE(Logged(step, 553));
}

}  // namespace
