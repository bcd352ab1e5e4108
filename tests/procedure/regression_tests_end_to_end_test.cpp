// The regression tests of the fit summary end to end through the real host:
// MiscStat (normality; Durbin's h and t with LAGDEP), Godfrey after the
// least-squares fit and after an AR(1) fit, ChowTest and ResetTest. Every
// number is computed here from the data the test writes: the auxiliary
// regressions by LAPACK least squares, the tails by Boost.Math. After the
// AR fit, Godfrey's test is a function of the fit's estimates, which are
// read from the FinalModel's parameter table and fed to the oracle.
#include <gtest/gtest.h>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host/output/output_document.h"
#include "tests/estimation/least_squares_oracle.h"
#include "tests/support/program_fixture.h"

namespace {

using estimation_test::Design;
using estimation_test::SolveLeastSquares;
using testing_support::ExactNumber;

constexpr int kRows = 100;
constexpr double kRelative = 1e-7;
constexpr double kPValueTolerance = 1e-9;

double ChiSquareTail(double x, double df) {
  return boost::math::cdf(boost::math::complement(boost::math::chi_squared(df), x));
}
double FTail(double f, double df1, double df2) {
  return boost::math::cdf(boost::math::complement(boost::math::fisher_f(df1, df2), f));
}

void ExpectRelative(double actual, double expected, const std::string& what) {
  EXPECT_NEAR(actual, expected, kRelative * std::max(1.0, std::fabs(expected))) << what;
}

struct Observation {
  double x1 = 0, x2 = 0, y = 0;
};

// y = 2 + 1.5 x1 - 0.8 x2 + u with AR(1) errors u_t = 0.5 u_(t-1) + e_t and
// a slight quadratic term, so that the tests have something to find.
std::vector<Observation> Simulate(unsigned seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  std::vector<Observation> data;
  double u = 0;
  for (int t = 1; t <= kRows; ++t) {
    Observation o;
    o.x1 = 5 + normal(engine);
    o.x2 = 0.02 * t + 2 * normal(engine);
    u = 0.5 * u + normal(engine);
    o.y = 2 + 1.5 * o.x1 - 0.8 * o.x2 + 0.05 * o.x1 * o.x1 + u;
    data.push_back(o);
  }
  return data;
}

// A design of the rows [first, last) of the data: intercept, x1, x2, and
// the extra columns `more` gives for each row.
template <typename More>
Design RowsDesign(const std::vector<Observation>& data, int first, int last, const std::vector<double>& y,
                  int extra, More more) {
  Design d;
  d.columns = 3 + extra;
  for (int t = first; t < last; ++t) {
    const Observation& o = data[static_cast<std::size_t>(t)];
    d.x.insert(d.x.end(), {1.0, o.x1, o.x2});
    for (int j = 0; j < extra; ++j) d.x.push_back(more(t, j));
    d.y.push_back(y[static_cast<std::size_t>(t)]);
    ++d.rows;
  }
  return d;
}

Design PlainDesign(const std::vector<Observation>& data, int first, int last) {
  std::vector<double> y;
  for (const Observation& o : data) y.push_back(o.y);
  return RowsDesign(data, first, last, y, 0, [](int, int) { return 0.0; });
}

class RegressionTestsEndToEnd : public testing_support::ProgramTest {
 protected:
  RegressionTestsEndToEnd() : ProgramTest("regression_tests"), data_(Simulate(19)) {
    std::ofstream csv(directory_ / "d.csv");
    csv << "x1,x2,y,ylag\n";
    for (std::size_t t = 0; t < data_.size(); ++t) {
      const Observation& o = data_[t];
      csv << ExactNumber(o.x1) << ',' << ExactNumber(o.x2) << ',' << ExactNumber(o.y) << ','
          << (t == 0 ? std::string() : ExactNumber(data_[t - 1].y)) << '\n';
    }
  }

  const nuvhost::StepRecord& RunFullModel() {
    return Run(
        "proc kestrel data=d optimizer=nlp;"
        " model y = x1 x2 / nlag=1 godfrey=4 chow=(30 45) pchow=(75 20) reset normal; run;");
  }

  static double Number(const nuvhost::OutputItem& table, std::size_t row, const std::string& column) {
    return table.rows.at(row).at(Column(table, column)).number;
  }

  // The OLS fit of y on the intercept, x1 and x2 over every row.
  estimation_test::LeastSquaresAnswer Ols() const { return SolveLeastSquares(PlainDesign(data_, 0, kRows)); }

  std::vector<Observation> data_;
};

// Jarque-Bera from the moments of the least-squares residuals.
TEST_F(RegressionTestsEndToEnd, NormalityRowMatchesTheResidualMoments) {
  const auto& step = RunFullModel();
  const auto tables = Named(step, "MiscStat");
  ASSERT_EQ(tables.size(), 1u);
  ASSERT_EQ(tables[0]->rows.size(), 1u);
  const auto ols = Ols();
  double s3 = 0, s4 = 0;
  for (double e : ols.residuals) {
    s3 += e * e * e;
    s4 += e * e * e * e;
  }
  const double n = kRows;
  const double skewness = std::sqrt(n) * s3 / std::pow(ols.sse, 1.5);
  const double excess = n * s4 / (ols.sse * ols.sse) - 3;
  const double jb = n * (skewness * skewness / 6 + excess * excess / 24);
  EXPECT_EQ(tables[0]->rows[0][Column(*tables[0], "Name")].text, "Normal Test");
  ExpectRelative(Number(*tables[0], 0, "StatVal"), jb, "JB");
  EXPECT_NEAR(Number(*tables[0], 0, "Pval"), std::exp(-jb / 2), kPValueTolerance);  // chi-square(2) tail
}

// Godfrey after least squares: N R^2 of the residuals on the regressors and
// their own lags 1..q, zeros before the first row.
TEST_F(RegressionTestsEndToEnd, GodfreyAfterLeastSquaresIsTheAuxiliaryRegression) {
  const auto& step = RunFullModel();
  const auto tables = Named(step, "Godfrey");
  ASSERT_EQ(tables.size(), 2u);  // least squares, then the AR fit
  ASSERT_EQ(tables[0]->rows.size(), 4u);
  const auto ols = Ols();
  const std::vector<double>& e = ols.residuals;
  for (int q = 1; q <= 4; ++q) {
    const Design aux = RowsDesign(data_, 0, kRows, e, q, [&e](int t, int j) {
      const int back = t - 1 - j;
      return back >= 0 ? e[static_cast<std::size_t>(back)] : 0.0;
    });
    const double lm = kRows * (1 - SolveLeastSquares(aux).sse / ols.sse);
    const auto row = static_cast<std::size_t>(q - 1);
    EXPECT_EQ(tables[0]->rows[row][Column(*tables[0], "Alt")].text, "AR(" + std::to_string(q) + ")");
    ExpectRelative(Number(*tables[0], row, "LM"), lm, "LM order " + std::to_string(q));
    EXPECT_NEAR(Number(*tables[0], row, "ProbLM"), ChiSquareTail(lm, q), kPValueTolerance);
  }
}

// Godfrey after the AR(1) fit: with b and phi of the fit (module sign,
// e_t = u_t + phi u_(t-1)), the innovations on the filtered regressors,
// u_(t-1) and u_(t-2) .. u_(t-1-q); N (1 - RSS / sum of squared innovations).
TEST_F(RegressionTestsEndToEnd, GodfreyAfterTheArFitUsesTheFittedErrorProcess) {
  const auto& step = RunFullModel();
  const auto tables = Named(step, "Godfrey");
  const auto estimates = Named(step, "ParameterEstimates");
  ASSERT_EQ(tables.size(), 2u);
  ASSERT_EQ(estimates.size(), 2u);
  const nuvhost::OutputItem& final_estimates = *estimates[1];
  ASSERT_EQ(final_estimates.rows.size(), 4u);  // Intercept, x1, x2, AR1
  std::vector<double> b;
  for (std::size_t k = 0; k < 3; ++k) b.push_back(Number(final_estimates, k, "Estimate"));
  const double phi = Number(final_estimates, 3, "Estimate");

  std::vector<double> u, innovation;
  for (const Observation& o : data_) u.push_back(o.y - b[0] - b[1] * o.x1 - b[2] * o.x2);
  double tss = 0;
  for (std::size_t t = 0; t < u.size(); ++t) {
    innovation.push_back(u[t] + (t > 0 ? phi * u[t - 1] : 0.0));
    tss += innovation.back() * innovation.back();
  }
  const auto lagged_u = [&u](int t, int back) {
    return t - back >= 0 ? u[static_cast<std::size_t>(t - back)] : 0.0;
  };
  ASSERT_EQ(tables[1]->rows.size(), 4u);
  for (int q = 1; q <= 4; ++q) {
    Design aux;
    aux.columns = 3 + 1 + q;
    for (int t = 0; t < kRows; ++t) {
      const Observation& o = data_[static_cast<std::size_t>(t)];
      const Observation* before = t > 0 ? &data_[static_cast<std::size_t>(t - 1)] : nullptr;
      aux.x.push_back(1.0 + (before != nullptr ? phi : 0.0));
      aux.x.push_back(o.x1 + (before != nullptr ? phi * before->x1 : 0.0));
      aux.x.push_back(o.x2 + (before != nullptr ? phi * before->x2 : 0.0));
      aux.x.push_back(lagged_u(t, 1));
      for (int j = 1; j <= q; ++j) aux.x.push_back(lagged_u(t, 1 + j));
      aux.y.push_back(innovation[static_cast<std::size_t>(t)]);
      ++aux.rows;
    }
    const double lm = kRows * (1 - SolveLeastSquares(aux).sse / tss);
    const auto row = static_cast<std::size_t>(q - 1);
    ExpectRelative(Number(*tables[1], row, "LM"), lm, "LM order " + std::to_string(q));
    EXPECT_NEAR(Number(*tables[1], row, "ProbLM"), ChiSquareTail(lm, q), kPValueTolerance);
  }
}

// Chow's F from the split regressions (rows before the break point and from
// it on); the predictive F from the fit of the rows before it. Both lists
// come out sorted.
TEST_F(RegressionTestsEndToEnd, ChowTestsMatchTheSplitRegressions) {
  const auto& step = RunFullModel();
  const auto tables = Named(step, "ChowTest");
  ASSERT_EQ(tables.size(), 1u);
  const nuvhost::OutputItem& table = *tables[0];
  ASSERT_EQ(table.rows.size(), 4u);
  const double sse_all = Ols().sse;
  const int k = 3;
  const int breaks[] = {30, 45};
  for (std::size_t i = 0; i < 2; ++i) {
    const int b = breaks[i];
    const double sse1 = SolveLeastSquares(PlainDesign(data_, 0, b - 1)).sse;
    const double sse2 = SolveLeastSquares(PlainDesign(data_, b - 1, kRows)).sse;
    const double df2 = kRows - 2 * k;
    const double f = (sse_all - sse1 - sse2) * df2 / ((sse1 + sse2) * k);
    EXPECT_EQ(table.rows[i][Column(table, "Test")].text, "Chow");
    EXPECT_EQ(table.rows[i][Column(table, "BreakPoint")].integer, b);
    EXPECT_DOUBLE_EQ(Number(table, i, "NumDF"), k);
    EXPECT_DOUBLE_EQ(Number(table, i, "DenDF"), df2);
    ExpectRelative(Number(table, i, "FValue"), f, "Chow F at " + std::to_string(b));
    EXPECT_NEAR(Number(table, i, "ProbF"), FTail(f, k, df2), kPValueTolerance);
  }
  const int predictive[] = {20, 75};  // PCHOW=(75 20), sorted
  for (std::size_t i = 0; i < 2; ++i) {
    const int b = predictive[i];
    const std::size_t row = 2 + i;
    const int fitted = b - 1;  // more rows than regressors before the break
    const double sse_f = SolveLeastSquares(PlainDesign(data_, 0, fitted)).sse;
    const double df1 = kRows - fitted, df2 = fitted - k;
    const double f = (sse_all - sse_f) * df2 / (sse_f * df1);
    EXPECT_EQ(table.rows[row][Column(table, "Test")].text, "Predictive Chow");
    EXPECT_EQ(table.rows[row][Column(table, "BreakPoint")].integer, b);
    EXPECT_DOUBLE_EQ(Number(table, row, "NumDF"), df1);
    EXPECT_DOUBLE_EQ(Number(table, row, "DenDF"), df2);
    ExpectRelative(Number(table, row, "FValue"), f, "predictive Chow F at " + std::to_string(b));
    EXPECT_NEAR(Number(table, row, "ProbF"), FTail(f, df1, df2), kPValueTolerance);
  }
}

// A predictive Chow test at the first row would fit every row and predict
// none. Given alone, the break point is replaced by the middle of the
// sample, (100 + 1) / 2 = 50, with the warning CHOW= gives (328/501), and
// the row is the test at 50: rows 1 to 49 fitted, 51 predicted. In a list it
// is dropped (328/513) and the next break point, 3, is tested by fitting
// rows 3 to 100 and predicting rows 1 and 2.
TEST_F(RegressionTestsEndToEnd, PredictiveChowAtTheFirstRowIsNotARowOfMissingValues) {
  struct PchowCase {
    const char* option;
    int message;
    int break_point;
    int fitted_first, fitted_end;  // rows [first, end) of the fitted side, 0-based
  };
  const PchowCase cases[] = {{"pchow=(1)", 501, 50, 0, 49}, {"pchow=(1 3)", 513, 3, 2, kRows}};
  const double sse_all = Ols().sse;
  const int k = 3;
  for (const PchowCase& c : cases) {
    SCOPED_TRACE(c.option);
    const auto& step = Run(std::string("proc kestrel data=d; model y = x1 x2 / ") + c.option + "; run;");
    int logged = 0;
    for (const auto& entry : step.log) logged += entry.group == 328 && entry.number == c.message;
    EXPECT_EQ(logged, 1);
    const auto tables = Named(step, "ChowTest");
    ASSERT_EQ(tables.size(), 1u);
    const nuvhost::OutputItem& table = *tables[0];
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.rows[0][Column(table, "BreakPoint")].integer, c.break_point);
    const int fitted = c.fitted_end - c.fitted_first;
    const double sse_f = SolveLeastSquares(PlainDesign(data_, c.fitted_first, c.fitted_end)).sse;
    const double df1 = kRows - fitted, df2 = fitted - k;
    const double f = (sse_all - sse_f) * df2 / (sse_f * df1);
    EXPECT_DOUBLE_EQ(Number(table, 0, "NumDF"), df1);
    EXPECT_DOUBLE_EQ(Number(table, 0, "DenDF"), df2);
    ExpectRelative(Number(table, 0, "FValue"), f, "predictive Chow F");
    EXPECT_NEAR(Number(table, 0, "ProbF"), FTail(f, df1, df2), kPValueTolerance);
  }
}

// RESET: the F test of the powers 2 .. q + 1 of the fitted values added to
// the regression.
TEST_F(RegressionTestsEndToEnd, ResetMatchesTheRegressionWithPowersOfTheFit) {
  const auto& step = RunFullModel();
  const auto tables = Named(step, "ResetTest");
  ASSERT_EQ(tables.size(), 1u);
  ASSERT_EQ(tables[0]->rows.size(), 3u);
  const auto ols = Ols();
  std::vector<double> y, fitted;
  for (std::size_t t = 0; t < data_.size(); ++t) {
    y.push_back(data_[t].y);
    fitted.push_back(data_[t].y - ols.residuals[t]);
  }
  for (int q = 1; q <= 3; ++q) {
    const Design augmented = RowsDesign(data_, 0, kRows, y, q, [&fitted](int t, int j) {
      return std::pow(fitted[static_cast<std::size_t>(t)], j + 2);
    });
    const double rss = SolveLeastSquares(augmented).sse;
    const double df2 = kRows - (3 + q);
    const double f = ((ols.sse - rss) / q) / (rss / df2);
    const auto row = static_cast<std::size_t>(q - 1);
    EXPECT_EQ(tables[0]->rows[row][Column(*tables[0], "Power")].integer, q + 1);
    ExpectRelative(Number(*tables[0], row, "Reset"), f, "RESET power " + std::to_string(q + 1));
    EXPECT_NEAR(Number(*tables[0], row, "ProbReset"), FTail(f, q, df2), kPValueTolerance);
  }
}

// GODFREY=1 gives its one row from the request's in-place result; CHOW=
// with a repeated break point lists it once, sorted; a model with only an
// intercept has nothing for RESET to test (message 328/334, no table).
TEST_F(RegressionTestsEndToEnd, SingleOrderRepeatedBreakPointAndInterceptOnlyReset) {
  const auto& step = Run(
      "proc kestrel data=d optimizer=nlp; model y = x1 x2 / godfrey=1 chow=(30 30 20);"
      " model y = / reset; run;");
  const auto ols = Ols();
  const std::vector<double>& e = ols.residuals;
  const Design aux = RowsDesign(
      data_, 0, kRows, e, 1, [&e](int t, int) { return t > 0 ? e[static_cast<std::size_t>(t - 1)] : 0.0; });
  const double lm = kRows * (1 - SolveLeastSquares(aux).sse / ols.sse);
  const auto godfrey = Named(step, "Godfrey");
  ASSERT_EQ(godfrey.size(), 1u);
  ASSERT_EQ(godfrey[0]->rows.size(), 1u);
  EXPECT_EQ(godfrey[0]->rows[0][Column(*godfrey[0], "Alt")].text, "AR(1)");
  ExpectRelative(Number(*godfrey[0], 0, "LM"), lm, "LM order 1");
  EXPECT_NEAR(Number(*godfrey[0], 0, "ProbLM"), ChiSquareTail(lm, 1), kPValueTolerance);

  const auto chow = Named(step, "ChowTest");
  ASSERT_EQ(chow.size(), 1u);
  ASSERT_EQ(chow[0]->rows.size(), 2u);
  EXPECT_EQ(chow[0]->rows[0][Column(*chow[0], "BreakPoint")].integer, 20);
  EXPECT_EQ(chow[0]->rows[1][Column(*chow[0], "BreakPoint")].integer, 30);

  EXPECT_TRUE(Named(step, "ResetTest").empty());
  int reset_messages = 0;
  for (const auto& entry : step.log) {
    reset_messages += entry.text.find("RESET test cannot be computed") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(reset_messages, 1);
}

// GODFREY= above a fifth of the observations is reduced to that (with a
// warning); the table shows the orders the test ran, the last one checked.
TEST_F(RegressionTestsEndToEnd, GodfreyOrderAboveTheDataIsReduced) {
  const auto& step = Run("proc kestrel data=d optimizer=nlp; model y = x1 x2 / godfrey=30; run;");
  const auto godfrey = Named(step, "Godfrey");
  ASSERT_EQ(godfrey.size(), 1u);
  const int reduced = kRows / 5;
  ASSERT_EQ(godfrey[0]->rows.size(), static_cast<std::size_t>(reduced));
  const auto ols = Ols();
  const std::vector<double>& e = ols.residuals;
  const Design aux = RowsDesign(data_, 0, kRows, e, reduced, [&e](int t, int j) {
    const int back = t - 1 - j;
    return back >= 0 ? e[static_cast<std::size_t>(back)] : 0.0;
  });
  const double lm = kRows * (1 - SolveLeastSquares(aux).sse / ols.sse);
  ExpectRelative(Number(*godfrey[0], static_cast<std::size_t>(reduced - 1), "LM"), lm, "LM order 20");
  int warnings = 0;
  for (const auto& entry : step.log) {
    warnings += entry.level == nuvhost::LogLevel::Warning &&
                entry.text.find("reduced to 20") != std::string::npos;
  }
  EXPECT_EQ(warnings, 1);
}

// Without an intercept the tests see the regressors alone: Godfrey's
// auxiliary regression and RESET's fit have no intercept column either.
TEST_F(RegressionTestsEndToEnd, ModelWithoutInterceptTestsItsOwnColumns) {
  const auto& step = Run(
      "proc kestrel data=d optimizer=nlp; model y = x1 x2 / noint nlag=1 godfrey=2 reset; run;");
  Design design;
  design.columns = 2;
  for (const Observation& o : data_) {
    design.x.insert(design.x.end(), {o.x1, o.x2});
    design.y.push_back(o.y);
    ++design.rows;
  }
  const auto fit = SolveLeastSquares(design);
  const std::vector<double>& e = fit.residuals;
  const auto godfrey = Named(step, "Godfrey");
  ASSERT_EQ(godfrey.size(), 2u);  // least squares, then the AR fit
  ASSERT_EQ(godfrey[0]->rows.size(), 2u);
  for (int q = 1; q <= 2; ++q) {
    Design aux;
    aux.columns = 2 + q;
    for (int t = 0; t < kRows; ++t) {
      aux.x.insert(aux.x.end(), {design.At(t, 0), design.At(t, 1)});
      for (int j = 1; j <= q; ++j) aux.x.push_back(t - j >= 0 ? e[static_cast<std::size_t>(t - j)] : 0.0);
      aux.y.push_back(e[static_cast<std::size_t>(t)]);
      ++aux.rows;
    }
    const double lm = kRows * (1 - SolveLeastSquares(aux).sse / fit.sse);
    ExpectRelative(Number(*godfrey[0], static_cast<std::size_t>(q - 1), "LM"), lm,
                   "LM order " + std::to_string(q));
  }
  // After the AR(1) fit: the fit's two coefficients and phi.
  const auto estimates = Named(step, "ParameterEstimates");
  ASSERT_EQ(estimates.size(), 2u);
  ASSERT_EQ(estimates[1]->rows.size(), 3u);  // x1, x2, AR1
  const double b1 = Number(*estimates[1], 0, "Estimate"), b2 = Number(*estimates[1], 1, "Estimate");
  const double phi = Number(*estimates[1], 2, "Estimate");
  std::vector<double> u, innovation;
  for (const Observation& o : data_) u.push_back(o.y - b1 * o.x1 - b2 * o.x2);
  double tss = 0;
  for (std::size_t t = 0; t < u.size(); ++t) {
    innovation.push_back(u[t] + (t > 0 ? phi * u[t - 1] : 0.0));
    tss += innovation.back() * innovation.back();
  }
  ASSERT_EQ(godfrey[1]->rows.size(), 2u);
  for (int q = 1; q <= 2; ++q) {
    Design aux;
    aux.columns = 2 + 1 + q;
    for (int t = 0; t < kRows; ++t) {
      const double f = t > 0 ? phi : 0.0;
      const Observation& before = data_[static_cast<std::size_t>(t > 0 ? t - 1 : 0)];
      aux.x.insert(aux.x.end(), {data_[static_cast<std::size_t>(t)].x1 + f * before.x1,
                                 data_[static_cast<std::size_t>(t)].x2 + f * before.x2});
      for (int back = 1; back <= 1 + q; ++back)
        aux.x.push_back(t - back >= 0 ? u[static_cast<std::size_t>(t - back)] : 0.0);
      aux.y.push_back(innovation[static_cast<std::size_t>(t)]);
      ++aux.rows;
    }
    const double lm = kRows * (1 - SolveLeastSquares(aux).sse / tss);
    ExpectRelative(Number(*godfrey[1], static_cast<std::size_t>(q - 1), "LM"), lm,
                   "AR-fit LM order " + std::to_string(q));
  }

  const auto reset = Named(step, "ResetTest");
  ASSERT_EQ(reset.size(), 1u);
  Design augmented;
  augmented.columns = 3;
  for (int t = 0; t < kRows; ++t) {
    const double fitted = design.y[static_cast<std::size_t>(t)] - e[static_cast<std::size_t>(t)];
    augmented.x.insert(augmented.x.end(), {design.At(t, 0), design.At(t, 1), fitted * fitted});
    augmented.y.push_back(design.y[static_cast<std::size_t>(t)]);
    ++augmented.rows;
  }
  const double rss = SolveLeastSquares(augmented).sse;
  ExpectRelative(Number(*reset[0], 0, "Reset"), (fit.sse - rss) / (rss / (kRows - 3)), "RESET power 2");
}

// The least-squares fit of y on the intercept, ylag and x1 over the rows
// 2 .. n (ylag is missing in the first).
Design LaggedDependentDesign(const std::vector<Observation>& data) {
  Design d;
  d.columns = 3;
  for (std::size_t t = 1; t < data.size(); ++t) {
    d.x.insert(d.x.end(), {1.0, data[t - 1].y, data[t].x1});
    d.y.push_back(data[t].y);
    ++d.rows;
  }
  return d;
}

// Durbin's h = rho sqrt(n / (1 - n Var(b_ylag))), rho the first-order
// correlation of the residuals; Pr > h from the normal law. No
// Durbin-Watson statistic for a model with a lagged dependent variable.
TEST_F(RegressionTestsEndToEnd, DurbinHFollowsItsFormula) {
  const auto& step = Run("proc kestrel data=d optimizer=nlp; model y = ylag x1 / lagdep=ylag; run;");
  const auto tables = Named(step, "MiscStat");
  ASSERT_EQ(tables.size(), 1u);
  ASSERT_EQ(tables[0]->rows.size(), 1u);
  const Design design = LaggedDependentDesign(data_);
  const auto fit = SolveLeastSquares(design);
  double products = 0, squares = 0;
  for (std::size_t t = 0; t < fit.residuals.size(); ++t) {
    squares += fit.residuals[t] * fit.residuals[t];
    if (t > 0) products += fit.residuals[t] * fit.residuals[t - 1];
  }
  const double n = design.rows;
  const double variance = fit.standard_errors[1] * fit.standard_errors[1];
  ASSERT_LT(n * variance, 1.0);  // h can be formed
  const double h = products / squares * std::sqrt(n / (1 - n * variance));
  EXPECT_EQ(tables[0]->rows[0][Column(*tables[0], "Name")].text, "Durbin h");
  ExpectRelative(Number(*tables[0], 0, "StatVal"), h, "Durbin h");
  const double p = boost::math::cdf(boost::math::complement(boost::math::normal(), std::fabs(h)));
  EXPECT_NEAR(Number(*tables[0], 0, "Pval"), std::max(p, 0.0001), kPValueTolerance);
  const auto summaries = Named(step, "FitSummary");
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(Entry(*summaries[0], 82), nullptr);  // no Durbin-Watson entry
  EXPECT_TRUE(Named(step, "DWTest").empty());
}

// LAGDEP without a name: Durbin's t, the t value of e_(t-1) in the
// regression of the residuals on the regressors and e_(t-1) from the second
// row on; Pr > t on the fit's error df - 2.
TEST_F(RegressionTestsEndToEnd, DurbinTIsTheLaggedResidualsTValue) {
  const auto& step = Run("proc kestrel data=d optimizer=nlp; model y = ylag x1 / lagdep; run;");
  const auto tables = Named(step, "MiscStat");
  ASSERT_EQ(tables.size(), 1u);
  ASSERT_EQ(tables[0]->rows.size(), 1u);
  const Design design = LaggedDependentDesign(data_);
  const auto fit = SolveLeastSquares(design);
  Design aux;
  aux.columns = 4;
  for (int t = 1; t < design.rows; ++t) {
    for (int c = 0; c < 3; ++c) aux.x.push_back(design.At(t, c));
    aux.x.push_back(fit.residuals[static_cast<std::size_t>(t - 1)]);
    aux.y.push_back(fit.residuals[static_cast<std::size_t>(t)]);
    ++aux.rows;
  }
  const auto second = SolveLeastSquares(aux);
  const double t_value = second.b[3] / second.standard_errors[3];
  const int df = (design.rows - 3) - 2;
  EXPECT_EQ(tables[0]->rows[0][Column(*tables[0], "Name")].text, "Durbin t");
  ExpectRelative(Number(*tables[0], 0, "StatVal"), t_value, "Durbin t");
  const double p = boost::math::cdf(boost::math::complement(boost::math::students_t(df), std::fabs(t_value)));
  EXPECT_NEAR(Number(*tables[0], 0, "Pval"), std::max(p, 0.0001), kPValueTolerance);
  EXPECT_TRUE(tables[0]->title.text.empty());  // no variable named: no note on h
}

// A row with a missing regressor inside the series: it counts nowhere (the
// fits, N, the lags of Godfrey's auxiliary regression, which reach back
// over complete rows only), while the break points keep counting rows.
// PCHOW= with a single value.
class RegressionTestsWithMissingRow : public testing_support::ProgramTest {
 protected:
  static constexpr int kMissingRow = 49;  // the 50th row

  RegressionTestsWithMissingRow() : ProgramTest("regression_tests_missing"), data_(Simulate(23)) {
    std::ofstream csv(directory_ / "m.csv");
    csv << "x1,x2,y\n";
    for (std::size_t t = 0; t < data_.size(); ++t) {
      const Observation& o = data_[t];
      csv << ExactNumber(o.x1) << ',' << (t == kMissingRow ? std::string() : ExactNumber(o.x2)) << ','
          << ExactNumber(o.y) << '\n';
    }
  }

  // The complete rows among [first, last).
  Design Complete(int first, int last) const {
    Design d;
    d.columns = 3;
    for (int t = first; t < last; ++t) {
      if (t == kMissingRow) continue;
      const Observation& o = data_[static_cast<std::size_t>(t)];
      d.x.insert(d.x.end(), {1.0, o.x1, o.x2});
      d.y.push_back(o.y);
      ++d.rows;
    }
    return d;
  }

  static double Number(const nuvhost::OutputItem& table, std::size_t row, const std::string& column) {
    return table.rows.at(row).at(Column(table, column)).number;
  }

  std::vector<Observation> data_;
};

TEST_F(RegressionTestsWithMissingRow, TestsSkipTheIncompleteRow) {
  const auto& step = Run(
      "proc kestrel data=m optimizer=nlp;"
      " model y = x1 x2 / godfrey=2 chow=(30 60) pchow=75 reset normal; run;");
  const Design all = Complete(0, kRows);
  const auto ols = SolveLeastSquares(all);
  const int n = all.rows;
  ASSERT_EQ(n, kRows - 1);

  // Godfrey: lags over the complete rows.
  const auto godfrey = Named(step, "Godfrey");
  ASSERT_EQ(godfrey.size(), 1u);
  ASSERT_EQ(godfrey[0]->rows.size(), 2u);
  for (int q = 1; q <= 2; ++q) {
    Design aux = all;
    aux.columns = 3 + q;
    aux.x.clear();
    for (int t = 0; t < n; ++t) {
      for (int c = 0; c < 3; ++c) aux.x.push_back(all.At(t, c));
      for (int j = 1; j <= q; ++j)
        aux.x.push_back(t - j >= 0 ? ols.residuals[static_cast<std::size_t>(t - j)] : 0.0);
    }
    aux.y = ols.residuals;
    const double lm = n * (1 - SolveLeastSquares(aux).sse / ols.sse);
    ExpectRelative(Number(*godfrey[0], static_cast<std::size_t>(q - 1), "LM"), lm,
                   "LM order " + std::to_string(q));
  }

  // Chow at 30 and 60 (the second straddles the missing row) and the
  // predictive test at 75.
  const auto chow = Named(step, "ChowTest");
  ASSERT_EQ(chow.size(), 1u);
  ASSERT_EQ(chow[0]->rows.size(), 3u);
  const int breaks[] = {30, 60};
  for (std::size_t i = 0; i < 2; ++i) {
    const Design before = Complete(0, breaks[i] - 1), after = Complete(breaks[i] - 1, kRows);
    const double sse1 = SolveLeastSquares(before).sse, sse2 = SolveLeastSquares(after).sse;
    const double df2 = before.rows + after.rows - 6;
    const double f = (ols.sse - sse1 - sse2) * df2 / ((sse1 + sse2) * 3);
    EXPECT_DOUBLE_EQ(Number(*chow[0], i, "DenDF"), df2);
    ExpectRelative(Number(*chow[0], i, "FValue"), f, "Chow F at " + std::to_string(breaks[i]));
  }
  const Design fitted = Complete(0, 74);
  const double sse_f = SolveLeastSquares(fitted).sse;
  const double df1 = n - fitted.rows, df2 = fitted.rows - 3;
  EXPECT_EQ(chow[0]->rows[2][Column(*chow[0], "BreakPoint")].integer, 75);
  EXPECT_DOUBLE_EQ(Number(*chow[0], 2, "NumDF"), df1);
  ExpectRelative(Number(*chow[0], 2, "FValue"), (ols.sse - sse_f) * df2 / (sse_f * df1), "predictive Chow F");

  // RESET with the second power on N = 99.
  const auto reset = Named(step, "ResetTest");
  ASSERT_EQ(reset.size(), 1u);
  Design augmented = all;
  augmented.columns = 4;
  augmented.x.clear();
  for (int t = 0; t < n; ++t) {
    for (int c = 0; c < 3; ++c) augmented.x.push_back(all.At(t, c));
    const double fit = all.y[static_cast<std::size_t>(t)] - ols.residuals[static_cast<std::size_t>(t)];
    augmented.x.push_back(fit * fit);
  }
  const double rss = SolveLeastSquares(augmented).sse;
  ExpectRelative(Number(*reset[0], 0, "Reset"), (ols.sse - rss) / (rss / (n - 4)), "RESET power 2");

  // Jarque-Bera on N = 99.
  const auto misc = Named(step, "MiscStat");
  ASSERT_EQ(misc.size(), 1u);
  double s3 = 0, s4 = 0;
  for (double e : ols.residuals) {
    s3 += e * e * e;
    s4 += e * e * e * e;
  }
  const double skewness = std::sqrt(double(n)) * s3 / std::pow(ols.sse, 1.5);
  const double excess = n * s4 / (ols.sse * ols.sse) - 3;
  ExpectRelative(Number(*misc[0], 0, "StatVal"), n * (skewness * skewness / 6 + excess * excess / 24), "JB");
}

}  // namespace
