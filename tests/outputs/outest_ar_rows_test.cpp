// OUTEST rows of models with autoregressive errors through the real host:
// the estimate row holds the final regression estimates and the AR
// estimates in the module's sign convention at the union AR columns, and
// the COV rows the covariance the final tables use. Checked against the
// ParameterEstimates table of the same step and against independent fits:
// Yule-Walker on the OLS residuals followed by exact GLS (for AR(1) that is
// Prais-Winsten), the exact profile optimum of ULS and ML, and the
// Gauss-Newton covariance of ULS from a numerical Jacobian of the whitened
// residuals.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/estimation/ar_likelihood_oracle.h"
#include "tests/estimation/ar_oracle.h"
#include "tests/estimation/least_squares_oracle.h"
#include "tests/outputs/outest_fixture.h"
#include "tests/support/program_fixture.h"

namespace {

namespace ar_oracle = kestrel::ar_oracle;
namespace likelihood = kestrel::ar_likelihood_oracle;
using estimation_test::Design;
using estimation_test::LeastSquaresAnswer;
using estimation_test::SolveLeastSquares;
using likelihood::Observations;
using outest_test::ReadBack;
using testing_support::ExactNumber;

constexpr int kRowsPerGroup = 80;
constexpr int kBurnIn = 40;
constexpr int kRegressionColumns = 2;  // intercept, x1

std::size_t At(int i) { return static_cast<std::size_t>(i); }

// y = 1 + 0.8 x1 + v with AR(2) noise v(t) = a1 v(t-1) + a2 v(t-2) + e(t)
// (the usual sign), one series per group.
std::vector<Observations> Simulate(int groups, double a1, double a2, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal;
  std::vector<Observations> series;
  for (int g = 0; g < groups; ++g) {
    const std::vector<double> noise = ar_oracle::SimulateArNoise(generator, normal, kRowsPerGroup + kBurnIn,
                                                                 {1, 2}, {a1, a2});
    Observations o;
    o.p = kRegressionColumns;
    for (int t = 0; t < kRowsPerGroup; ++t) {
      const double x = 0.05 * t + normal(generator);
      o.times.push_back(t);
      o.x.insert(o.x.end(), {1.0, x});
      o.y.push_back(1.0 + 0.8 * x + noise[At(kBurnIn + t)]);
    }
    series.push_back(o);
  }
  return series;
}

Design DesignOf(const Observations& o, const std::vector<double>& x, const std::vector<double>& y) {
  Design d;
  d.columns = o.p;
  d.rows = static_cast<int>(y.size());
  d.x = x;
  d.y = y;
  return d;
}

// The rows whitened by the Cholesky factor of the exact AR covariance
// (module sign convention for phi).
Design Whitened(const Observations& o, const std::vector<int>& lags, const std::vector<double>& phi) {
  double log_det = 0;
  const std::vector<double> l = ar_oracle::CovarianceCholesky(lags, phi, o.times, log_det);
  const std::size_t rows = o.y.size();
  std::vector<double> x(rows * At(o.p));
  for (int c = 0; c < o.p; ++c) {
    std::vector<double> column(rows);
    for (std::size_t r = 0; r < rows; ++r) column[r] = o.x[r * At(o.p) + At(c)];
    const std::vector<double> w = ar_oracle::ForwardSolve(l, column);
    for (std::size_t r = 0; r < rows; ++r) x[r * At(o.p) + At(c)] = w[r];
  }
  return DesignOf(o, x, ar_oracle::ForwardSolve(l, o.y));
}

// Yule-Walker AR(1) from the OLS residuals (module sign: minus the first
// autocorrelation), then GLS at it.
struct YuleWalkerAnswer {
  double phi = 0;
  LeastSquaresAnswer gls;
  double mse = 0;
};

YuleWalkerAnswer YuleWalkerAr1(const Observations& o) {
  const LeastSquaresAnswer ols = SolveLeastSquares(DesignOf(o, o.x, o.y));
  double c0 = 0, c1 = 0;
  for (std::size_t t = 0; t < ols.residuals.size(); ++t) {
    c0 += ols.residuals[t] * ols.residuals[t];
    if (t > 0) c1 += ols.residuals[t] * ols.residuals[t - 1];
  }
  YuleWalkerAnswer out;
  out.phi = -c1 / c0;
  out.gls = SolveLeastSquares(Whitened(o, {1}, {out.phi}));
  out.mse = out.gls.sse / static_cast<double>(o.y.size() - kRegressionColumns - 1);
  return out;
}

// The Gauss-Newton covariance of ULS: MSE (J'J)^-1 with J the derivative
// of the whitened residuals by the regression and AR parameters (central
// differences for the AR part).
std::vector<double> UlsCovariance(const Observations& o, const std::vector<int>& lags,
                                  const std::vector<double>& beta, const std::vector<double>& phi,
                                  double mse) {
  const std::size_t rows = o.y.size();
  const std::size_t k = At(o.p) + phi.size();
  auto whitened_residuals = [&](const std::vector<double>& at) {
    std::vector<double> u(rows);
    for (std::size_t r = 0; r < rows; ++r) {
      u[r] = o.y[r];
      for (int c = 0; c < o.p; ++c) u[r] -= o.x[r * At(o.p) + At(c)] * beta[At(c)];
    }
    double log_det = 0;
    return ar_oracle::ForwardSolve(ar_oracle::CovarianceCholesky(lags, at, o.times, log_det), u);
  };
  const Design w = Whitened(o, lags, phi);
  std::vector<double> j(rows * k, 0.0);
  for (std::size_t r = 0; r < rows; ++r) {
    for (int c = 0; c < o.p; ++c) j[r * k + At(c)] = -w.At(static_cast<int>(r), c);
  }
  constexpr double kStep = 1e-6;
  for (std::size_t a = 0; a < phi.size(); ++a) {
    std::vector<double> up = phi, down = phi;
    up[a] += kStep;
    down[a] -= kStep;
    const std::vector<double> plus = whitened_residuals(up), minus = whitened_residuals(down);
    for (std::size_t r = 0; r < rows; ++r) j[r * k + At(o.p) + a] = (plus[r] - minus[r]) / (2 * kStep);
  }
  Design jacobian;
  jacobian.rows = static_cast<int>(rows);
  jacobian.columns = static_cast<int>(k);
  jacobian.x = j;
  jacobian.y.assign(rows, 0.0);
  std::vector<double> covariance = SolveLeastSquares(jacobian).inverse;
  for (double& v : covariance) v *= mse;
  return covariance;
}

void ExpectClose(double actual, double expected, double relative, const std::string& what) {
  EXPECT_NEAR(actual, expected, relative * std::max(1e-3, std::fabs(expected))) << what;
}

class OutestArRows : public testing_support::ProgramTest {
 protected:
  OutestArRows() : ProgramTest("outest_ar_rows") {}

  // Writes the series as data set `name`, with the group number when
  // there is more than one.
  void WriteData(const std::string& name, const std::vector<Observations>& series) {
    std::ofstream csv(directory_ / (name + ".csv"));
    csv << "g,x1,y\n";
    for (std::size_t g = 0; g < series.size(); ++g) {
      const Observations& o = series[g];
      for (std::size_t t = 0; t < o.y.size(); ++t) {
        csv << g + 1 << ',' << ExactNumber(o.x[t * 2 + 1]) << ',' << ExactNumber(o.y[t]) << '\n';
      }
    }
  }

  ReadBack ReadOutest() const {
    const std::vector<std::string> lines = testing_support::ReadLines(directory_ / "est.csv");
    EXPECT_FALSE(lines.empty()) << "no OUTEST data set";
    return ReadBack(lines);
  }

  // The final ParameterEstimates table of the n-th model fitted in the step.
  const nuvhost::OutputItem& FinalEstimates(const nuvhost::StepRecord& step, std::size_t model) {
    const auto tables = Named(step, "ParameterEstimates");
    EXPECT_GE(tables.size(), 2 * model + 2);
    return *tables.at(2 * model + 1);
  }

  static double Cell(const nuvhost::OutputItem& table, std::size_t row, const std::string& column) {
    return table.rows.at(row).at(Column(table, column)).number;
  }
};

// Yule-Walker AR(1): the estimate row and the COV rows of the intercept
// and x1; the AR column of the COV rows stays missing because Yule-Walker
// gives no joint covariance with the regression.
TEST_F(OutestArRows, YuleWalkerRowsMatchPraisWinstenGls) {
  const std::vector<Observations> series = Simulate(1, 0.6, 0.0, 11u);
  WriteData("sim", series);
  const auto& step = Run(
      "proc kestrel data=sim outest=est covout optimizer=nlp; model y = x1 / nlag=1; run;");
  ASSERT_EQ(step.completion, 0);
  const YuleWalkerAnswer oracle = YuleWalkerAr1(series[0]);
  const nuvhost::OutputItem& table = FinalEstimates(step, 0);
  const ReadBack est = ReadOutest();
  ASSERT_EQ(est.rows.size(), 3u);

  EXPECT_EQ(est.Text(0, "_TYPE_"), "PARM");
  EXPECT_EQ(est.Text(0, "_METHOD_"), "YW");
  EXPECT_EQ(est.Text(0, "_STATUS_"), "0 Converged");
  EXPECT_EQ(est.Number(0, "y"), -1.0);
  const char* columns[] = {"Intercept", "x1", "_A_1"};
  const double expected[] = {oracle.gls.b[0], oracle.gls.b[1], oracle.phi};
  for (std::size_t k = 0; k < 3; ++k) {
    ExpectClose(est.Number(0, columns[k]), Cell(table, k, "Estimate"), 1e-12, columns[k]);
    ExpectClose(est.Number(0, columns[k]), expected[k], 1e-9, columns[k]);
  }
  EXPECT_LT(est.Number(0, "_A_1"), -0.3);  // minus the clearly positive simulated coefficient
  ExpectClose(est.Number(0, "_SSE_"), oracle.gls.sse, 1e-9, "_SSE_");
  ExpectClose(est.Number(0, "_MSE_"), oracle.mse, 1e-9, "_MSE_");

  for (std::size_t i = 0; i < 2; ++i) {
    const std::size_t row = 1 + i;
    SCOPED_TRACE(columns[i]);
    EXPECT_EQ(est.Text(row, "_TYPE_"), "COV");
    EXPECT_EQ(est.Text(row, "_NAME_"), columns[i]);
    for (std::size_t j = 0; j < 2; ++j) {
      ExpectClose(est.Number(row, columns[j]), oracle.mse * oracle.gls.inverse[i * 2 + j], 1e-8, columns[j]);
    }
    EXPECT_TRUE(est.Missing(row, "_A_1"));
    EXPECT_TRUE(est.Missing(row, "y"));
    ExpectClose(est.Number(row, "_STDERR_"), Cell(table, i, "StdErr"), 1e-12, "_STDERR_");
  }
}

// ML AR(2): the estimate row is the exact likelihood optimum, _LIKLHD_ its
// log-likelihood; the COV rows run over the regression and AR parameters,
// their standard errors are the table's and the matrix is symmetric.
TEST_F(OutestArRows, MaximumLikelihoodRowsCarryTheArParameters) {
  const std::vector<Observations> series = Simulate(1, 0.5, 0.3, 23u);
  WriteData("sim", series);
  const auto& step = Run(
      "proc kestrel data=sim outest=est covout optimizer=nlp; model y = x1 / nlag=2 method=ml converge=1e-10 "
      "maxiter=200; run;");
  ASSERT_EQ(step.completion, 0);
  const Observations& o = series[0];
  const std::vector<int> lags = {1, 2};
  const std::vector<double> phi = likelihood::Minimise(o, lags, true, {-0.5, 0.0});
  const likelihood::ProfileFit gls = likelihood::Gls(o, lags, phi);
  const nuvhost::OutputItem& table = FinalEstimates(step, 0);
  const ReadBack est = ReadOutest();
  ASSERT_EQ(est.rows.size(), 5u);

  EXPECT_EQ(est.Text(0, "_METHOD_"), "ML");
  EXPECT_EQ(est.Text(0, "_STATUS_"), "0 Converged");
  const std::vector<std::string> columns = {"Intercept", "x1", "_A_1", "_A_2"};
  const double expected[] = {gls.beta[0], gls.beta[1], phi[0], phi[1]};
  for (std::size_t k = 0; k < columns.size(); ++k) {
    ExpectClose(est.Number(0, columns[k]), Cell(table, k, "Estimate"), 1e-12, columns[k]);
    EXPECT_NEAR(est.Number(0, columns[k]), expected[k], 2e-5) << columns[k];
  }
  EXPECT_NEAR(est.Number(0, "_LIKLHD_"), likelihood::LogLikelihood(o, lags, phi), 1e-6 * kRowsPerGroup);
  ExpectClose(est.Number(0, "_MSE_"), gls.sse / (kRowsPerGroup - 4), 1e-5, "_MSE_");

  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::size_t row = 1 + i;
    SCOPED_TRACE(columns[i]);
    EXPECT_EQ(est.Text(row, "_TYPE_"), "COV");
    EXPECT_EQ(est.Text(row, "_NAME_"), columns[i]);
    const double se = Cell(table, i, "StdErr");
    ExpectClose(est.Number(row, "_STDERR_"), se, 1e-12, "_STDERR_");
    ExpectClose(est.Number(row, columns[i]), se * se, 1e-10, "variance");
    for (std::size_t j = 0; j < columns.size(); ++j) {
      EXPECT_EQ(est.Number(row, columns[j]), est.Number(1 + j, columns[i])) << columns[j];
    }
  }
}

// ULS AR(1): the COV rows are the Gauss-Newton covariance at the optimum,
// computed here from a numerical Jacobian of the whitened residuals.
TEST_F(OutestArRows, UnconditionalLeastSquaresCovarianceIsTheGaussNewtonOne) {
  const std::vector<Observations> series = Simulate(1, 0.6, 0.0, 5u);
  WriteData("sim", series);
  const auto& step = Run(
      "proc kestrel data=sim outest=est covout optimizer=nlp; model y = x1 / nlag=1 method=uls "
      "converge=1e-10 "
      "maxiter=200; run;");
  ASSERT_EQ(step.completion, 0);
  const Observations& o = series[0];
  const std::vector<double> phi = likelihood::Minimise(o, {1}, false, {-0.6});
  const likelihood::ProfileFit gls = likelihood::Gls(o, {1}, phi);
  const double mse = gls.sse / (kRowsPerGroup - 3);
  const std::vector<double> covariance = UlsCovariance(o, {1}, gls.beta, phi, mse);
  const ReadBack est = ReadOutest();
  ASSERT_EQ(est.rows.size(), 4u);
  EXPECT_EQ(est.Text(0, "_METHOD_"), "ULS");
  EXPECT_NEAR(est.Number(0, "_A_1"), phi[0], 2e-5);
  const std::vector<std::string> columns = {"Intercept", "x1", "_A_1"};
  for (std::size_t i = 0; i < columns.size(); ++i) {
    SCOPED_TRACE(columns[i]);
    EXPECT_EQ(est.Text(1 + i, "_NAME_"), columns[i]);
    for (std::size_t j = 0; j < columns.size(); ++j) {
      const std::size_t k = columns.size();
      const double scale = std::sqrt(covariance[i * k + i] * covariance[j * k + j]);
      EXPECT_NEAR(est.Number(1 + i, columns[j]), covariance[i * k + j], 1e-3 * scale) << columns[j];
    }
  }
}

// Two models with different lags per BY group share the union AR columns:
// the AR(1) model leaves _A_2 missing; each group has its own fit.
TEST_F(OutestArRows, TwoModelsShareTheUnionArColumnsPerByGroup) {
  const std::vector<Observations> series = Simulate(2, 0.5, 0.3, 37u);
  WriteData("groups", series);
  const auto& step = Run(
      "proc kestrel data=groups outest=est covout optimizer=nlp; by g; model y = x1 / nlag=2;"
      " ar1: model y = x1 / nlag=1; run;");
  ASSERT_EQ(step.completion, 0);
  const ReadBack est = ReadOutest();
  EXPECT_EQ(est.header, (std::vector<std::string>{"_MODEL_", "_TYPE_", "_STATUS_", "_DEPVAR_", "_METHOD_",
                                                  "_NAME_", "_MSE_", "_SSE_", "_STDERR_", "Intercept", "y",
                                                  "x1", "_A_1", "_A_2", "g"}));
  // Per group: PARM + 2 COV rows for each model.
  ASSERT_EQ(est.rows.size(), 2u * 6);
  for (std::size_t g = 0; g < 2; ++g) {
    SCOPED_TRACE("group " + std::to_string(g + 1));
    const std::size_t first = 6 * g;
    for (std::size_t r = first; r < first + 6; ++r) EXPECT_EQ(est.Text(r, "g"), std::to_string(g + 1));
    const nuvhost::OutputItem& ar2 = FinalEstimates(step, 2 * g);
    EXPECT_EQ(ar2.by.size(), 1u);
    ExpectClose(est.Number(first, "_A_1"), Cell(ar2, 2, "Estimate"), 1e-12, "_A_1");
    ExpectClose(est.Number(first, "_A_2"), Cell(ar2, 3, "Estimate"), 1e-12, "_A_2");
    ExpectClose(est.Number(first, "x1"), Cell(ar2, 1, "Estimate"), 1e-12, "x1");

    const std::size_t second = first + 3;
    const YuleWalkerAnswer oracle = YuleWalkerAr1(series[g]);
    EXPECT_EQ(est.Text(second, "_MODEL_"), "ar1");
    ExpectClose(est.Number(second, "Intercept"), oracle.gls.b[0], 1e-9, "Intercept");
    ExpectClose(est.Number(second, "x1"), oracle.gls.b[1], 1e-9, "x1");
    ExpectClose(est.Number(second, "_A_1"), oracle.phi, 1e-9, "_A_1");
    EXPECT_TRUE(est.Missing(second, "_A_2"));
    ExpectClose(est.Number(second + 2, "x1"), oracle.mse * oracle.gls.inverse[3], 1e-8, "COV x1");
    for (std::size_t r = first + 1; r < first + 6; ++r) {
      if (r == second) continue;
      EXPECT_TRUE(est.Missing(r, "_A_1") && est.Missing(r, "_A_2")) << "COV row " << r;
    }
  }
}

// How each fit ended: ITYW stopped at MAXITER= shows the iteration-limit
// status, ML whose AR start had to be restarted from 0 the warning status;
// a least-squares model later in the step shows its own status again.
TEST_F(OutestArRows, StatusShowsHowEachModelsIterationsEnded) {
  WriteData("sim", Simulate(1, 0.6, 0.0, 9u));
  const auto& step = Run(
      "proc kestrel data=sim outest=est optimizer=nlp; model y = x1 / nlag=2 method=ityw maxiter=0;"
      " model y = x1 / nlag=1 method=ml converge=1e-10 initial=(1 0.8 -1.5); model y = x1; run;");
  EXPECT_EQ(step.completion, 4);
  const ReadBack est = ReadOutest();
  ASSERT_EQ(est.rows.size(), 3u);
  EXPECT_EQ(est.Text(0, "_METHOD_"), "ITYW");
  EXPECT_EQ(est.Text(0, "_STATUS_"), "2 Iter limit");
  EXPECT_EQ(est.Text(1, "_METHOD_"), "ML");
  EXPECT_EQ(est.Text(1, "_STATUS_"), "1 Warning");
  EXPECT_EQ(est.Text(2, "_STATUS_"), "0 Converged");
  EXPECT_TRUE(est.Missing(2, "_A_1") && est.Missing(2, "_A_2"));
}

// NOINT under ML: no intercept row or cell; the AR covariance index still
// counts the intercept's slot, so the AR row reads the AR parameter.
TEST_F(OutestArRows, NointMaximumLikelihoodRowsSkipTheIntercept) {
  WriteData("sim", Simulate(1, 0.6, 0.0, 13u));
  const auto& step = Run(
      "proc kestrel data=sim outest=est covout optimizer=nlp; model y = x1 / noint nlag=1 method=ml; run;");
  ASSERT_EQ(step.completion, 0);
  const nuvhost::OutputItem& table = FinalEstimates(step, 0);
  ASSERT_EQ(table.rows.size(), 2u);
  const ReadBack est = ReadOutest();
  ASSERT_EQ(est.rows.size(), 3u);
  for (std::size_t r = 0; r < 3; ++r) EXPECT_TRUE(est.Missing(r, "Intercept"));
  const char* columns[] = {"x1", "_A_1"};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(columns[i]);
    ExpectClose(est.Number(0, columns[i]), Cell(table, i, "Estimate"), 1e-12, "estimate");
    EXPECT_EQ(est.Text(1 + i, "_NAME_"), columns[i]);
    const double se = Cell(table, i, "StdErr");
    ExpectClose(est.Number(1 + i, "_STDERR_"), se, 1e-12, "_STDERR_");
    ExpectClose(est.Number(1 + i, columns[i]), se * se, 1e-10, "variance");
  }
}

// CLASS levels with ML per BY group: group 2 lacks level c, whose column
// has no covariance position, so the AR parameter's covariance index closes
// up; the AR row and cells still read the AR parameter, as the table does.
TEST_F(OutestArRows, AbsentClassLevelKeepsTheArCovarianceAligned) {
  {
    std::mt19937 generator(3);
    std::normal_distribution<double> normal;
    std::ofstream csv(directory_ / "levels.csv");
    csv << "g,c,x1,y\n";
    const char* levels[2] = {"abc", "aba"};  // group 2 lacks c
    for (int g = 1; g <= 2; ++g) {
      double e = 0;
      for (int t = 0; t < 60; ++t) {
        e = 0.6 * e + normal(generator);
        const char level = levels[g - 1][t % 3];
        const double x = normal(generator);
        const double y = 1 + 0.8 * x + (level == 'b' ? 0.5 : level == 'c' ? -0.5 : 0.0) + e;
        csv << g << ',' << level << ',' << ExactNumber(x) << ',' << ExactNumber(y) << '\n';
      }
    }
  }
  const auto& step = Run(
      "proc kestrel data=levels outest=est covout optimizer=nlp; class c; by g;"
      " model y = c x1 / nlag=1 method=ml; run;");
  ASSERT_EQ(step.completion, 0);
  const ReadBack est = ReadOutest();
  // Per group: PARM, then Intercept, c_a, c_b, c_c, x1 and _A_1.
  ASSERT_EQ(est.rows.size(), 2u * 7);
  const std::size_t group2 = 7;
  const nuvhost::OutputItem& table = FinalEstimates(step, 1);
  ASSERT_EQ(table.rows.size(), 5u);  // Intercept, c_a, c_b, x1, AR1
  EXPECT_EQ(est.Text(group2, "g"), "2");
  EXPECT_EQ(est.Number(group2, "c_c"), 0.0);
  for (const char* column : {"Intercept", "c_a", "c_b", "c_c", "x1", "_A_1", "_STDERR_"}) {
    EXPECT_TRUE(est.Missing(group2 + 4, column)) << column;  // the absent level's row
  }
  struct Check {
    std::size_t outest_row;
    std::size_t table_row;
    const char* column;
  };
  for (const Check& c : {Check{group2 + 5, 3, "x1"}, Check{group2 + 6, 4, "_A_1"}}) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(est.Text(c.outest_row, "_NAME_"), c.column);
    ExpectClose(est.Number(group2, c.column), Cell(table, c.table_row, "Estimate"), 1e-12, "estimate");
    const double se = Cell(table, c.table_row, "StdErr");
    ExpectClose(est.Number(c.outest_row, "_STDERR_"), se, 1e-12, "_STDERR_");
    ExpectClose(est.Number(c.outest_row, c.column), se * se, 1e-10, "variance");
    EXPECT_TRUE(est.Missing(c.outest_row, "c_c"));
  }
  EXPECT_EQ(est.Number(group2 + 5, "_A_1"), est.Number(group2 + 6, "x1"));
}

// The whitened residuals y~ - X~ b of the series at (b, phi).
std::vector<double> WhitenedResiduals(const Observations& o, const std::vector<double>& b, double phi) {
  const Design w = Whitened(o, {1}, {phi});
  std::vector<double> u(o.y.size());
  for (std::size_t r = 0; r < u.size(); ++r) {
    u[r] = w.y[r];
    for (int c = 0; c < o.p; ++c) u[r] -= w.At(static_cast<int>(r), c) * b[At(c)];
  }
  return u;
}

// JACOBOUT after Yule-Walker AR(1): one JACOB row per used row, holding
// the row's whitened regressors (Prais-Winsten at the Yule-Walker phi,
// computed here) and its whitened GLS residual in the response's column;
// Yule-Walker rows carry no AR entry.
TEST_F(OutestArRows, JacobianRowsOfYuleWalkerAreTheWhitenedRows) {
  const std::vector<Observations> series = Simulate(1, 0.6, 0.0, 11u);
  WriteData("sim", series);
  const auto& step = Run(
      "proc kestrel data=sim outest=est jacobout$ optimizer=nlp; model y = x1 / nlag=1; run;");
  ASSERT_EQ(step.completion, 0);
  const Observations& o = series[0];
  const YuleWalkerAnswer oracle = YuleWalkerAr1(o);
  const Design w = Whitened(o, {1}, {oracle.phi});
  const std::vector<double> residuals = WhitenedResiduals(o, oracle.gls.b, oracle.phi);
  const ReadBack est = ReadOutest();
  ASSERT_EQ(est.rows.size(), 1 + o.y.size());
  for (std::size_t r = 0; r < o.y.size(); ++r) {
    SCOPED_TRACE(r);
    const std::size_t row = 1 + r;
    EXPECT_EQ(est.Text(row, "_TYPE_"), "JACOB");
    ExpectClose(est.Number(row, "Intercept"), w.At(static_cast<int>(r), 0), 1e-9, "Intercept");
    ExpectClose(est.Number(row, "x1"), w.At(static_cast<int>(r), 1), 1e-9, "x1");
    ExpectClose(est.Number(row, "y"), residuals[r], 1e-7, "y");
    EXPECT_TRUE(est.Missing(row, "_A_1"));
  }
}

// JACOBOUT after ULS AR(1): each JACOB row is the Gauss-Newton row of the
// final estimates: the whitened regressors, minus the derivative of the
// whitened residual by the AR parameter (central differences here) and
// the whitened residual, all at the estimates the PARM row shows.
TEST_F(OutestArRows, JacobianRowsOfUlsCarryTheArDerivative) {
  const std::vector<Observations> series = Simulate(1, 0.6, 0.0, 17u);
  WriteData("sim", series);
  const auto& step = Run(
      "proc kestrel data=sim outest=est jacobout$ optimizer=nlp; model y = x1 / nlag=1 method=uls "
      "converge=1e-10 maxiter=200; run;");
  ASSERT_EQ(step.completion, 0);
  const Observations& o = series[0];
  const ReadBack est = ReadOutest();
  ASSERT_EQ(est.rows.size(), 1 + o.y.size());
  const std::vector<double> b{est.Number(0, "Intercept"), est.Number(0, "x1")};
  const double phi = est.Number(0, "_A_1");
  const Design w = Whitened(o, {1}, {phi});
  const std::vector<double> residuals = WhitenedResiduals(o, b, phi);
  constexpr double kStep = 1e-6;
  const std::vector<double> up = WhitenedResiduals(o, b, phi + kStep);
  const std::vector<double> down = WhitenedResiduals(o, b, phi - kStep);
  for (std::size_t r = 0; r < o.y.size(); ++r) {
    SCOPED_TRACE(r);
    const std::size_t row = 1 + r;
    EXPECT_EQ(est.Text(row, "_TYPE_"), "JACOB");
    ExpectClose(est.Number(row, "Intercept"), w.At(static_cast<int>(r), 0), 1e-9, "Intercept");
    ExpectClose(est.Number(row, "x1"), w.At(static_cast<int>(r), 1), 1e-9, "x1");
    ExpectClose(est.Number(row, "_A_1"), -(up[r] - down[r]) / (2 * kStep), 1e-5, "_A_1");
    ExpectClose(est.Number(row, "y"), residuals[r], 1e-7, "y");
  }
}

}  // namespace
