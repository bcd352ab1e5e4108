// One OUTEST data set for a step with a least-squares, a Yule-Walker, a
// maximum-likelihood AR, a GARCH and a HETERO model (OPTIMIZER=NLP): the
// union of the columns, each model's rows in its own columns, the HETERO
// columns numbered from 1 because a model of the step has a GARCH part,
// and the OUTPUT data set of the HETERO model, whose CEV and CPEV are
// sigma^2 exp(eta z) at the estimates the PARM row shows (LINK=EXP, no 1
// added). The least-squares row is checked against a LAPACK solve.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/estimation/least_squares_oracle.h"
#include "tests/outputs/outest_fixture.h"
#include "tests/support/program_fixture.h"

namespace {

using estimation_test::Design;
using estimation_test::LeastSquaresAnswer;
using estimation_test::SolveLeastSquares;
using outest_test::ReadBack;
using testing_support::ExactNumber;

constexpr int kMixedRows = 160;
constexpr int kMissingZRow = 40;
constexpr int kMixedForecastRows = 2;

struct MixedSeries {
  std::vector<double> x, z, y;  // NaN where missing
};

MixedSeries SimulateMixedSeries() {
  std::mt19937 generator(515u);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  MixedSeries s;
  for (int t = 0; t < kMixedRows; ++t) {
    const double x = normal(generator), z = uniform(generator);
    const double h = 0.8 * std::exp(0.9 * z);
    s.x.push_back(x);
    s.z.push_back(t == kMissingZRow ? std::nan("") : z);
    s.y.push_back(t >= kMixedRows - kMixedForecastRows ? std::nan("")
                                                       : 1.0 + 0.5 * x + std::sqrt(h) * normal(generator));
  }
  return s;
}

std::string Cell(double v) { return std::isnan(v) ? std::string() : ExactNumber(v); }

class MixedOutestRows : public testing_support::ProgramTest {
 protected:
  MixedOutestRows() : ProgramTest("mixed_outest_rows") {
    series_ = SimulateMixedSeries();
    std::ofstream csv(directory_ / "mixed.csv");
    csv << "x,z,y\n";
    for (std::size_t t = 0; t < series_.x.size(); ++t) {
      csv << Cell(series_.x[t]) << ',' << Cell(series_.z[t]) << ',' << Cell(series_.y[t]) << '\n';
    }
  }

  ReadBack Read(const std::string& name) const {
    const std::vector<std::string> lines = testing_support::ReadLines(directory_ / (name + ".csv"));
    EXPECT_FALSE(lines.empty()) << "no data set " << name;
    return ReadBack(lines);
  }

  // The rows of the model whose estimate row is the n-th PARM row.
  static std::vector<std::size_t> ModelRows(const ReadBack& est, std::size_t n) {
    std::vector<std::size_t> rows;
    std::size_t seen = 0;
    for (std::size_t r = 0; r < est.rows.size(); ++r) {
      if (est.Text(r, "_TYPE_") == "PARM") ++seen;
      if (seen == n + 1) rows.push_back(r);
    }
    return rows;
  }

  MixedSeries series_;
};

constexpr const char* kMixedProgram =
    "proc kestrel data=mixed outest=est covout optimizer=nlp;"
    " model y = x;"
    " model y = x / nlag=1;"
    " model y = x / nlag=1 method=ml;"
    " model y = x / garch=(p=1,q=1);"
    " model y = x; hetero z / link=exp;"
    " output out=fit p=p lcl=lcl ucl=ucl cev=cev cpev=cpev;"
    "run;";

TEST_F(MixedOutestRows, EveryModelOfTheStepHasItsRowsInTheUnionOfColumns) {
  const auto& step = Run(kMixedProgram);
  ASSERT_EQ(step.completion, 0);
  const ReadBack est = Read("est");
  EXPECT_EQ(est.header,
            (std::vector<std::string>{"_MODEL_", "_TYPE_", "_STATUS_", "_DEPVAR_", "_METHOD_", "_NAME_",
                                      "_MSE_", "_SSE_", "_LIKLHD_", "_STDERR_", "Intercept", "y", "x", "_A_1",
                                      "_AH_0", "_AH_1", "_GH_1", "_HET_1", "_HET_2"}));
  const std::size_t cov_rows[] = {2, 2, 3, 5, 4};
  const char* methods[] = {"YW", "YW", "ML", "ML", "ML"};
  std::size_t total = 0;
  for (std::size_t m = 0; m < 5; ++m) {
    SCOPED_TRACE(m);
    const std::vector<std::size_t> rows = ModelRows(est, m);
    ASSERT_EQ(rows.size(), 1 + cov_rows[m]);
    total += rows.size();
    EXPECT_EQ(est.Text(rows[0], "_METHOD_"), methods[m]);
    EXPECT_EQ(est.Number(rows[0], "y"), -1.0);
    for (std::size_t r = 1; r < rows.size(); ++r) EXPECT_EQ(est.Text(rows[r], "_TYPE_"), "COV");
  }
  EXPECT_EQ(total, est.rows.size());

  // Least squares over the rows with a response (the missing z plays no part).
  Design d;
  d.columns = 2;
  for (std::size_t t = 0; t < series_.y.size(); ++t) {
    if (std::isnan(series_.y[t])) continue;
    d.x.insert(d.x.end(), {1.0, series_.x[t]});
    d.y.push_back(series_.y[t]);
    ++d.rows;
  }
  const LeastSquaresAnswer ols = SolveLeastSquares(d);
  const std::vector<std::size_t> first = ModelRows(est, 0);
  EXPECT_NEAR(est.Number(first[0], "Intercept"), ols.b[0], 1e-9);
  EXPECT_NEAR(est.Number(first[0], "x"), ols.b[1], 1e-9);
  for (const char* other : {"_A_1", "_AH_0", "_GH_1", "_HET_1", "_HET_2"}) {
    EXPECT_TRUE(est.Missing(first[0], other)) << other;
  }

  // The GARCH model: its variance columns, no HETERO ones; COV names in the
  // long form.
  const std::vector<std::size_t> garch = ModelRows(est, 3);
  EXPECT_FALSE(est.Missing(garch[0], "_AH_0"));
  EXPECT_FALSE(est.Missing(garch[0], "_GH_1"));
  EXPECT_TRUE(est.Missing(garch[0], "_A_1"));
  EXPECT_TRUE(est.Missing(garch[0], "_HET_1"));
  EXPECT_EQ(est.Text(garch[3], "_NAME_"), "ARCH0");
  EXPECT_EQ(est.Text(garch[5], "_NAME_"), "GARCH1");

  // The HETERO model: sigma and eta in _HET_1 and _HET_2 (numbered from 1
  // in a step with a GARCH model), its COV rows HET0 and HET1, symmetric.
  const std::vector<std::size_t> hetero = ModelRows(est, 4);
  const double sigma = est.Number(hetero[0], "_HET_1");
  const double eta = est.Number(hetero[0], "_HET_2");
  EXPECT_TRUE(est.Missing(hetero[0], "_AH_0"));
  EXPECT_TRUE(est.Missing(hetero[0], "_A_1"));
  EXPECT_EQ(est.Text(hetero[3], "_NAME_"), "HET0");
  EXPECT_EQ(est.Text(hetero[4], "_NAME_"), "HET1");
  EXPECT_DOUBLE_EQ(est.Number(hetero[3], "_HET_2"), est.Number(hetero[4], "_HET_1"));
  EXPECT_DOUBLE_EQ(est.Number(hetero[1], "_HET_1"), est.Number(hetero[3], "Intercept"));
  EXPECT_NEAR(est.Number(hetero[4], "_STDERR_"), std::sqrt(est.Number(hetero[4], "_HET_2")), 1e-12);
  EXPECT_GT(eta, 0.3);  // the simulated 0.9, clearly away from 0

  // OUTPUT after the HETERO model.
  const ReadBack fit = Read("fit");
  ASSERT_EQ(fit.rows.size(), series_.y.size());
  for (std::size_t t = 0; t < series_.y.size(); ++t) {
    SCOPED_TRACE(t);
    if (std::isnan(series_.z[t]) || std::isnan(series_.y[t])) {
      EXPECT_TRUE(fit.Missing(t, "cev"));
      EXPECT_TRUE(fit.Missing(t, "cpev"));
      continue;
    }
    const double h = sigma * sigma * std::exp(eta * series_.z[t]);
    EXPECT_NEAR(fit.Number(t, "cev"), h, 1e-12 * h);
    EXPECT_NEAR(fit.Number(t, "cpev"), h, 1e-12 * h);
    EXPECT_GT(fit.Number(t, "ucl") - fit.Number(t, "p"), 1.9 * std::sqrt(h));
  }
}

// The same five models with COVOUT and JACOBOUT: each model's rows are its
// estimate row, one JACOB row per row its fit used, then its COV rows. The
// least-squares JACOB rows hold each row's regressors and its residual from
// a LAPACK fit; the GARCH and HETERO models' hold 1.0 in the response's
// column (the AR models' hold their transformed rows, checked in
// OutestArRows).
TEST_F(MixedOutestRows, CovoutAndJacoboutHoldEveryModelOfTheStep) {
  std::string program = kMixedProgram;
  program.replace(program.find("covout"), 6, "covout jacobout$");
  const auto& step = Run(program);
  ASSERT_EQ(step.completion, 0);
  const ReadBack est = Read("est");
  std::size_t with_response = 0, with_response_and_z = 0;
  for (std::size_t t = 0; t < series_.y.size(); ++t) {
    with_response += std::isnan(series_.y[t]) ? 0 : 1;
    with_response_and_z += std::isnan(series_.y[t]) || std::isnan(series_.z[t]) ? 0 : 1;
  }
  const std::size_t used[] = {with_response, with_response, with_response, with_response,
                              with_response_and_z};
  const std::size_t cov_rows[] = {2, 2, 3, 5, 4};
  std::size_t total = 0;
  for (std::size_t m = 0; m < 5; ++m) {
    SCOPED_TRACE(m);
    const std::vector<std::size_t> rows = ModelRows(est, m);
    ASSERT_EQ(rows.size(), 1 + used[m] + cov_rows[m]);
    total += rows.size();
    for (std::size_t r = 1; r <= used[m]; ++r) {
      ASSERT_EQ(est.Text(rows[r], "_TYPE_"), "JACOB") << r;
      if (m >= 3) {
        EXPECT_EQ(est.Number(rows[r], "y"), 1.0) << r;
      }
    }
    for (std::size_t r = used[m] + 1; r < rows.size(); ++r) EXPECT_EQ(est.Text(rows[r], "_TYPE_"), "COV");
  }
  EXPECT_EQ(total, est.rows.size());

  Design d;
  d.columns = 2;
  std::vector<double> x_used;
  for (std::size_t t = 0; t < series_.y.size(); ++t) {
    if (std::isnan(series_.y[t])) continue;
    d.x.insert(d.x.end(), {1.0, series_.x[t]});
    d.y.push_back(series_.y[t]);
    x_used.push_back(series_.x[t]);
    ++d.rows;
  }
  const LeastSquaresAnswer ols = SolveLeastSquares(d);
  const std::vector<std::size_t> first = ModelRows(est, 0);
  for (std::size_t r = 0; r < x_used.size(); ++r) {
    SCOPED_TRACE(r);
    const double residual = d.y[r] - ols.b[0] - ols.b[1] * x_used[r];
    EXPECT_NEAR(est.Number(first[1 + r], "y"), residual, 1e-9 * (1 + std::fabs(residual)));
    EXPECT_EQ(est.Number(first[1 + r], "x"), x_used[r]);
    EXPECT_EQ(est.Number(first[1 + r], "Intercept"), 1.0);
  }
}

// VALIDVARNAME=V6: the intercept column and row are "Intercep".
TEST_F(MixedOutestRows, ValidVarNameV6CutsTheInterceptInEveryModel) {
  const auto& step = Run(std::string("options validvarname=v6;") + kMixedProgram);
  ASSERT_EQ(step.completion, 0);
  const ReadBack est = Read("est");
  ASSERT_GE(est.header.size(), 11u);
  EXPECT_EQ(est.header[10], "Intercep");
  for (std::size_t m = 0; m < 5; ++m) {
    const std::vector<std::size_t> rows = ModelRows(est, m);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(est.Text(rows[1], "_NAME_"), "Intercep") << m;
  }
}

// JACOBOUT after a HETERO model: one JACOB row per row the likelihood
// used (a response and every HETERO value present), holding the scores of
// l = -1/2 (ln 2 pi + ln h + e^2/h), h = sigma^2 exp(eta z), e = y - b0 - b1 x:
//   dl/db = (e/h) (1, x), dl/dsigma = -(1 - e^2/h)/sigma,
//   dl/deta = -(1 - e^2/h) z / 2,
// and 1.0 in the response's column.
TEST_F(MixedOutestRows, HeteroJacobianRowsAreTheScores) {
  const auto& step = Run(
      "proc kestrel data=mixed outest=est jacobout$ optimizer=nlp; model y = x; hetero z / link=exp; run;");
  ASSERT_EQ(step.completion, 0);
  const ReadBack est = Read("est");
  const double b0 = est.Number(0, "Intercept"), b1 = est.Number(0, "x");
  const double sigma = est.Number(0, "_HET_0"), eta = est.Number(0, "_HET_1");
  std::size_t row = 1;
  for (std::size_t t = 0; t < series_.y.size(); ++t) {
    if (std::isnan(series_.y[t]) || std::isnan(series_.z[t])) continue;
    SCOPED_TRACE(t);
    ASSERT_LT(row, est.rows.size());
    EXPECT_EQ(est.Text(row, "_TYPE_"), "JACOB");
    const double h = sigma * sigma * std::exp(eta * series_.z[t]);
    const double e = series_.y[t] - b0 - b1 * series_.x[t];
    const double w = 1 - e * e / h;
    EXPECT_NEAR(est.Number(row, "Intercept"), e / h, 1e-9);
    EXPECT_NEAR(est.Number(row, "x"), e * series_.x[t] / h, 1e-9);
    EXPECT_NEAR(est.Number(row, "_HET_0"), -w / sigma, 1e-9);
    EXPECT_NEAR(est.Number(row, "_HET_1"), -0.5 * w * series_.z[t], 1e-9);
    EXPECT_EQ(est.Number(row, "y"), 1.0);
    ++row;
  }
  EXPECT_EQ(row, est.rows.size());
}

// A QGARCH and a TGARCH model in one step with JACOBOUT: the union has the
// _AHQ_ block before the _AHT_ block; each model fills its own second ARCH
// set and leaves the other's missing; every model's row set has the
// estimate row, its JACOB rows (least squares: the residual in the
// response's column; likelihood models: 1.0) and its COV rows.
TEST_F(MixedOutestRows, QgarchAndTgarchSecondSetsWithJacobianRows) {
  const auto& step = Run(
      "proc kestrel data=mixed outest=est covout jacobout$ optimizer=nlp;"
      " model y = x;"
      " model y = x / garch=(p=1,q=1,type=qgarch);"
      " model y = x / garch=(p=1,q=1,type=tgarch);"
      "run;");
  ASSERT_EQ(step.completion, 0);
  const ReadBack est = Read("est");
  EXPECT_EQ(est.header,
            (std::vector<std::string>{"_MODEL_", "_TYPE_", "_STATUS_", "_DEPVAR_", "_METHOD_", "_NAME_",
                                      "_MSE_", "_SSE_", "_LIKLHD_", "_STDERR_", "Intercept", "y", "x",
                                      "_AH_0", "_AH_1", "_AHQ_1", "_AHT_1", "_GH_1"}));
  const std::size_t used = kMixedRows - kMixedForecastRows;
  const std::size_t cov_rows[] = {2, 6, 6};
  for (std::size_t m = 0; m < 3; ++m) {
    SCOPED_TRACE(m);
    const std::vector<std::size_t> rows = ModelRows(est, m);
    ASSERT_EQ(rows.size(), 1 + used + cov_rows[m]);
    for (std::size_t r = 1; r <= used; ++r) {
      ASSERT_EQ(est.Text(rows[r], "_TYPE_"), "JACOB");
      if (m > 0) {
        EXPECT_EQ(est.Number(rows[r], "y"), 1.0);
      }
    }
    EXPECT_EQ(est.Text(rows[used + 1], "_TYPE_"), "COV");
  }
  const std::size_t q = ModelRows(est, 1)[0], t = ModelRows(est, 2)[0];
  EXPECT_FALSE(est.Missing(q, "_AHQ_1"));
  EXPECT_TRUE(est.Missing(q, "_AHT_1"));
  EXPECT_TRUE(est.Missing(t, "_AHQ_1"));
  EXPECT_FALSE(est.Missing(t, "_AHT_1"));
  EXPECT_EQ(est.Text(ModelRows(est, 1)[1 + used + 4], "_NAME_"), "QARCHB1");
  EXPECT_EQ(est.Text(ModelRows(est, 2)[1 + used + 4], "_NAME_"), "TARCHB1");
  // The least-squares JACOB rows: residuals, which sum to 0 with an intercept.
  double sum = 0;
  for (std::size_t r = 1; r <= used; ++r) sum += est.Number(ModelRows(est, 0)[r], "y");
  EXPECT_NEAR(sum, 0.0, 1e-9);
}

}  // namespace
