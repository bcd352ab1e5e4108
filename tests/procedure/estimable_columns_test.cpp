// Diagnostics of models whose fit drops a column, end to end through the
// real host: a regressor that is an exact linear function of another, and a
// CLASS variable (one dummy per level next to the intercept). Every table
// must hold the numbers of the same tests on the model's estimable columns.
// The oracles fit a full-rank basis of the same column space by LAPACK here
// (intercept, x1, x3 and the dummies of all levels but the last) and form
// each statistic from its definition; tails from Boost.Math, the exact
// Durbin-Watson p-values by Imhof's integral over LAPACK eigenvalues.
#include <gtest/gtest.h>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/fisher_f.hpp>

#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "host/output/output_document.h"
#include "tests/diagnostics/unit_root_oracle.h"
#include "tests/estimation/least_squares_oracle.h"
#include "tests/support/dw_imhof_oracle.h"
#include "tests/support/independence_oracles.h"
#include "tests/support/program_fixture.h"

namespace estimable_columns_e2e {

using estimation_test::Design;
using estimation_test::SolveLeastSquares;
using testing_support::ExactNumber;

constexpr int kRows = 60;
constexpr int kChowBreak = 25;
constexpr double kRelative = 1e-7;
constexpr double kTailTolerance = 1e-8;
constexpr double kExactDwTolerance = 1e-4;  // the inversion's absolute accuracy

double ChiSquareTail(double x, double df) {
  return boost::math::cdf(boost::math::complement(boost::math::chi_squared(df), x));
}
double FTail(double f, double df1, double df2) {
  return boost::math::cdf(boost::math::complement(boost::math::fisher_f(df1, df2), f));
}
void ExpectClose(double actual, double expected, const std::string& what) {
  EXPECT_NEAR(actual, expected, kRelative * std::max(1.0, std::fabs(expected))) << what;
}

struct Observation {
  double x1 = 0, x3 = 0, y = 0;
  int level = 0;  // 0, 1, 2: CLASS values a, b, c
};

// y = 1 + 0.8 x1 - 0.5 x3 + (level effect) + u, u_t = 0.3 u_(t-1) + e_t.
std::vector<Observation> Simulate(unsigned seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal;
  const double effect[] = {0.0, 1.5, -0.7};
  std::vector<Observation> data;
  double u = 0;
  for (int t = 0; t < kRows; ++t) {
    Observation o;
    o.x1 = 2 + normal(engine);
    o.x3 = normal(engine);
    o.level = static_cast<int>(engine() % 3);
    u = 0.3 * u + normal(engine);
    o.y = 1 + 0.8 * o.x1 - 0.5 * o.x3 + effect[o.level] + u;
    data.push_back(o);
  }
  return data;
}

// The estimable columns of rows [first, last): 1, x1, x3, [dummies of
// levels a and b], then `extra` columns from `more`.
Design Estimable(const std::vector<Observation>& data, bool with_levels, int first, int last,
                 const std::vector<double>& y, int extra = 0,
                 const std::function<double(int, int)>& more = nullptr) {
  Design d;
  d.columns = 3 + (with_levels ? 2 : 0) + extra;
  for (int t = first; t < last; ++t) {
    const Observation& o = data[static_cast<std::size_t>(t)];
    d.x.insert(d.x.end(), {1.0, o.x1, o.x3});
    if (with_levels) d.x.insert(d.x.end(), {o.level == 0 ? 1.0 : 0.0, o.level == 1 ? 1.0 : 0.0});
    for (int j = 0; j < extra; ++j) d.x.push_back(more(t, j));
    d.y.push_back(y[static_cast<std::size_t>(t)]);
    ++d.rows;
  }
  return d;
}

class EstimableColumns : public testing_support::ProgramTest {
 protected:
  EstimableColumns() : ProgramTest("estimable_columns"), data_(Simulate(34)) {
    std::ofstream csv(directory_ / "d.csv");
    csv << "x1,x2,x3,g,y\n";
    for (const Observation& o : data_) {
      csv << ExactNumber(o.x1) << ',' << ExactNumber(3 + 2 * o.x1) << ',' << ExactNumber(o.x3) << ','
          << static_cast<char>('a' + o.level) << ',' << ExactNumber(o.y) << '\n';
    }
    for (const Observation& o : data_) y_.push_back(o.y);
  }

  static const nuvhost::OutputItem& Only(const nuvhost::StepRecord& step, const std::string& name) {
    const auto found = Named(step, name);
    EXPECT_EQ(found.size(), 1u) << name;
    static const nuvhost::OutputItem empty;
    return found.empty() ? empty : *found.front();
  }
  static double Cell(const nuvhost::OutputItem& table, std::size_t row, const std::string& column) {
    return table.rows.at(row).at(Column(table, column)).number;
  }

  // No test was refused.
  static void ExpectNoRefusal(const nuvhost::StepRecord& step) {
    EXPECT_EQ(step.completion, 0);
    for (const auto& entry : step.log) {
      EXPECT_EQ(entry.text.find("cannot be computed"), std::string::npos) << entry.text;
      EXPECT_EQ(entry.text.find("cannot be had"), std::string::npos) << entry.text;
    }
  }

  // The regression tests of the least-squares fit: MiscStat, Godfrey(2),
  // Chow at kChowBreak and RESET.
  void ExpectRegressionTests(const nuvhost::StepRecord& step, bool with_levels) const {
    const auto ols = SolveLeastSquares(Estimable(data_, with_levels, 0, kRows, y_));
    const int k = 3 + (with_levels ? 2 : 0);
    const double n = kRows;
    const std::vector<double>& e = ols.residuals;

    // Jarque-Bera from the residual moments.
    double s3 = 0, s4 = 0;
    for (double v : e) {
      s3 += v * v * v;
      s4 += v * v * v * v;
    }
    const double skewness = std::sqrt(n) * s3 / std::pow(ols.sse, 1.5);
    const double kurtosis = n * s4 / (ols.sse * ols.sse) - 3;
    const double jb = n * (skewness * skewness / 6 + kurtosis * kurtosis / 24);
    const auto& misc = Only(step, "MiscStat");
    ASSERT_EQ(misc.rows.size(), 1u);
    ExpectClose(Cell(misc, 0, "StatVal"), jb, "Jarque-Bera");
    EXPECT_NEAR(Cell(misc, 0, "Pval"), std::exp(-jb / 2), kTailTolerance);

    // Godfrey: N R^2 of the residuals on the columns and their lags.
    const auto& godfrey = Only(step, "Godfrey");
    ASSERT_EQ(godfrey.rows.size(), 2u);
    for (int q = 1; q <= 2; ++q) {
      const Design aux = Estimable(data_, with_levels, 0, kRows, e, q, [&e](int t, int j) {
        return t - 1 - j >= 0 ? e[static_cast<std::size_t>(t - 1 - j)] : 0.0;
      });
      const double lm = n * (1 - SolveLeastSquares(aux).sse / ols.sse);
      const auto row = static_cast<std::size_t>(q - 1);
      ExpectClose(Cell(godfrey, row, "LM"), lm, "Godfrey LM(" + std::to_string(q) + ")");
      EXPECT_NEAR(Cell(godfrey, row, "ProbLM"), ChiSquareTail(lm, q), kTailTolerance);
    }

    // Chow: the split regressions, k estimable columns.
    const double sse1 = SolveLeastSquares(Estimable(data_, with_levels, 0, kChowBreak - 1, y_)).sse;
    const double sse2 = SolveLeastSquares(Estimable(data_, with_levels, kChowBreak - 1, kRows, y_)).sse;
    const double df2 = n - 2 * k;
    const double f = (ols.sse - sse1 - sse2) * df2 / ((sse1 + sse2) * k);
    const auto& chow = Only(step, "ChowTest");
    ASSERT_EQ(chow.rows.size(), 1u);
    EXPECT_DOUBLE_EQ(Cell(chow, 0, "NumDF"), k);
    EXPECT_DOUBLE_EQ(Cell(chow, 0, "DenDF"), df2);
    ExpectClose(Cell(chow, 0, "FValue"), f, "Chow F");
    EXPECT_NEAR(Cell(chow, 0, "ProbF"), FTail(f, k, df2), kTailTolerance);

    // RESET: powers 2 .. q + 1 of the fitted values.
    const auto& reset = Only(step, "ResetTest");
    ASSERT_EQ(reset.rows.size(), 3u);
    for (int q = 1; q <= 3; ++q) {
      const Design augmented = Estimable(data_, with_levels, 0, kRows, y_, q, [&](int t, int j) {
        return std::pow(y_[static_cast<std::size_t>(t)] - e[static_cast<std::size_t>(t)], j + 2);
      });
      const double rss = SolveLeastSquares(augmented).sse;
      const double reset_df = n - (k + q);
      const double reset_f = ((ols.sse - rss) / q) / (rss / reset_df);
      const auto row = static_cast<std::size_t>(q - 1);
      ExpectClose(Cell(reset, row, "Reset"), reset_f, "RESET power " + std::to_string(q + 1));
      EXPECT_NEAR(Cell(reset, row, "ProbReset"), FTail(reset_f, q, reset_df), kTailTolerance);
    }
  }

  // DW of order 1 and its exact p-value over the estimable columns.
  void ExpectExactDurbinWatson(const nuvhost::StepRecord& step, bool with_levels) const {
    const Design design = Estimable(data_, with_levels, 0, kRows, y_);
    const auto ols = SolveLeastSquares(design);
    double numerator = 0;
    for (int t = 1; t < kRows; ++t) {
      const double d = ols.residuals[static_cast<std::size_t>(t)] -
                       ols.residuals[static_cast<std::size_t>(t - 1)];
      numerator += d * d;
    }
    const double dw = numerator / ols.sse;
    kestrel::testing::Regressors x;
    x.n = kRows;
    x.p = design.columns;
    for (int j = 0; j < design.columns; ++j) {
      for (int t = 0; t < kRows; ++t) x.values.push_back(design.At(t, j));
    }
    const double p = kestrel::testing::ImhofProbability(kestrel::testing::ResidualFormEigenvalues(x, 1), dw);
    const auto& table = Only(step, "DWTest");
    ASSERT_EQ(table.rows.size(), 1u);
    ExpectClose(Cell(table, 0, "DW"), dw, "DW");
    EXPECT_NEAR(Cell(table, 0, "ProbDW"), p, kExactDwTolerance);
    EXPECT_NEAR(Cell(table, 0, "ProbDWNeg"), 1 - p, kExactDwTolerance);
  }

  std::vector<Observation> data_;
  std::vector<double> y_;
};

// x2 = 3 + 2 x1 exactly: the fit drops x2, and every test is that of the
// model on 1, x1, x3.
TEST_F(EstimableColumns, CollinearRegressorTestsRunOnTheKeptColumns) {
  const auto& step = Run(
      "proc kestrel data=d optimizer=nlp; model y = x1 x2 x3 / normal godfrey=2 chow=(25) reset dwprob;"
      " run;");
  ExpectNoRefusal(step);
  ExpectRegressionTests(step, false);
  ExpectExactDurbinWatson(step, false);
}

// A CLASS model: every table the options ask for, with the numbers of the
// fit on the estimable columns.
TEST_F(EstimableColumns, ClassModelPrintsEveryTestOfTheEstimableFit) {
  const auto& step = Run(
      "proc kestrel data=d optimizer=nlp; class g; model y = x1 x3 g / normal godfrey=2 chow=(25) reset"
      " archtest stationarity=(kpss, phillips) dwprob; run;");
  ExpectNoRefusal(step);
  ExpectRegressionTests(step, true);
  ExpectExactDurbinWatson(step, true);

  const auto ols = SolveLeastSquares(Estimable(data_, true, 0, kRows, y_));
  const std::vector<double>& e = ols.residuals;

  // ARCH tests on the least-squares residuals.
  namespace oracle = independence_oracle;
  const auto& arch = Only(step, "ARCHTest");
  ASSERT_EQ(arch.rows.size(), 12u);
  const std::vector<double> q = oracle::ArchQ(e, 12);
  for (int order = 1; order <= 12; ++order) {
    const auto row = static_cast<std::size_t>(order - 1);
    const double lm = oracle::ArchLm(e, order);
    ExpectClose(Cell(arch, row, "Q"), q[row], "ARCH Q(" + std::to_string(order) + ")");
    ExpectClose(Cell(arch, row, "LM"), lm, "ARCH LM(" + std::to_string(order) + ")");
    EXPECT_NEAR(Cell(arch, row, "ProbLM"), ChiSquareTail(lm, order), kTailTolerance);
  }

  // Phillips-Ouliaris: Phillips-Perron without deterministic terms on the
  // cointegrating residuals (y on the estimable columns).
  const auto& po = Only(step, "PhilOul");
  ASSERT_EQ(po.rows.size(), 1u);
  const int po_lag = static_cast<int>(po.rows[0][Column(po, "Lags")].integer);
  EXPECT_EQ(po_lag, 1);  // max(1, trunc(sqrt(60) / 5))
  const auto pp = kestrel::unit_root_test::PhillipsPerronByHand(e, 0, po_lag);
  ExpectClose(Cell(po, 0, "Rho"), pp.z_rho, "Phillips-Ouliaris Z(rho)");
  ExpectClose(Cell(po, 0, "Tau"), pp.z_tau, "Phillips-Ouliaris Z(tau)");

  // KPSS: eta of the residuals on the estimable columns [and a trend],
  // Bartlett, Schwert's bandwidth trunc(12 (60/100)^(1/4)) = 10.
  const auto& kpss = Only(step, "KPSS");
  ASSERT_EQ(kpss.rows.size(), 2u);
  for (int trend = 0; trend <= 1; ++trend) {
    const auto row = static_cast<std::size_t>(trend);
    const int bandwidth = static_cast<int>(kpss.rows[row][Column(kpss, "Lags")].integer);
    EXPECT_EQ(bandwidth, 10);
    const Design d = Estimable(data_, true, 0, kRows, y_, trend, [](int t, int) { return t + 1.0; });
    const std::vector<double> r = SolveLeastSquares(d).residuals;
    double lrv = kestrel::unit_root_test::Autocovariance(r, 0);
    for (int j = 1; j <= bandwidth; ++j)
      lrv += 2.0 * (1.0 - j / (bandwidth + 1.0)) * kestrel::unit_root_test::Autocovariance(r, j);
    double partial = 0, sum = 0;
    for (double v : r) {
      partial += v;
      sum += partial * partial;
    }
    const double eta = sum / (kRows * lrv);
    ExpectClose(Cell(kpss, row, "Eta"), eta, trend == 1 ? "KPSS eta, trend" : "KPSS eta, mean");
    const double prob = Cell(kpss, row, "Prob");
    EXPECT_TRUE(prob > 0 && prob < 1) << prob;
  }
}

// Engle-Granger and the break-point search of a CLASS model: the
// cointegrating regression and the no-break fit are those of the
// estimable columns (the break-point extension drops the redundant
// level by itself).
TEST_F(EstimableColumns, ClassModelCointegrationAndBreakPointsUseTheEstimableColumns) {
  const auto& step = Run(
      "proc kestrel data=d optimizer=nlp; class g; model y = x1 x3 g / stationarity=(adf=1) bp=(m=1); run;");
  ExpectNoRefusal(step);
  const auto ols = SolveLeastSquares(Estimable(data_, true, 0, kRows, y_));
  const auto& eg = Only(step, "EngleGranger");
  ASSERT_FALSE(eg.rows.empty());
  const auto df = kestrel::unit_root_test::DickeyFullerByLapack(ols.residuals, 0, 1);
  ExpectClose(Cell(eg, 0, "Tau"), df.tau, "Engle-Granger tau");
  const auto& fit = Only(step, "FitSummarySCBP");
  ASSERT_EQ(fit.rows.size(), 2u);
  ExpectClose(Cell(fit, 0, "SSR"), ols.sse, "SSR without a break");
}

}  // namespace estimable_columns_e2e
