// OUTPUT data sets end to end: every value checked against a computation
// in the test from its definition. Least squares: LAPACK (dgels) for the
// fit, Boost.Math for the t quantiles. AR(2) errors: the one-step and
// multi-step predictions of the fitted AR process written out here (module
// sign, u_t = e_t - phi_1 u_(t-1) - phi_2 u_(t-2)), from the estimates of
// the step's OUTEST data set. Recursive residuals by refitting the rows
// before each row (Brown, Durbin and Evans 1975; scale of CUSUM the sample
// standard deviation of the residuals, as statsmodels'
// recursive_olsresiduals); BLUS residuals of an intercept-only model in
// Theil's closed form, and their sum of squares equal to the least-squares
// SSE (Theil 1965).
#include <gtest/gtest.h>

#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "tests/estimation/least_squares_oracle.h"
#include "tests/support/csv_rows.h"
#include "tests/support/program_fixture.h"

namespace {

using testing_support::CsvRow;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double Cell(const CsvRow& row, const std::string& name) {
  const auto it = row.find(name);
  if (it == row.end()) {
    ADD_FAILURE() << "no variable " << name;
    return kNaN;
  }
  if (it->second.empty() || it->second == ".") return kNaN;
  return std::stod(it->second);
}

double TQuantile(double alpha, int df) {
  return boost::math::quantile(boost::math::students_t(df), 1.0 - alpha / 2.0);
}

// A fixed series: two regressors and a response with AR(2) errors; the last
// `forecasts` responses are missing.
struct Series {
  std::vector<double> x1, x2, y;
};

Series MakeSeries(int n, int forecasts, double phi1, double phi2) {
  Series s;
  std::uint64_t state = 12345;
  auto uniform = [&state]() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
  };
  double u1 = 0, u2 = 0;
  for (int t = 0; t < n; ++t) {
    s.x1.push_back(10 * uniform() + t * 0.1);
    s.x2.push_back(5 * uniform());
    // Module sign: u_t + phi1 u_(t-1) + phi2 u_(t-2) = e_t.
    const double u = 2.0 * uniform() - phi1 * u1 - phi2 * u2;
    u2 = u1;
    u1 = u;
    s.y.push_back(t < n - forecasts ? 1.5 + 0.8 * s.x1.back() - 1.2 * s.x2.back() + u : kNaN);
  }
  return s;
}

class OutputDataSet : public testing_support::ProgramTest {
 protected:
  OutputDataSet() : ProgramTest("output_data_set") {}

  void WriteData(const std::string& name, const Series& s) {
    std::ofstream file(directory_ / (name + ".csv"));
    file << "t,x1,x2,y\n";
    for (std::size_t t = 0; t < s.y.size(); ++t) {
      file << t + 1 << ',' << testing_support::ExactNumber(s.x1[t]) << ','
           << testing_support::ExactNumber(s.x2[t]) << ',';
      if (!std::isnan(s.y[t])) file << testing_support::ExactNumber(s.y[t]);
      file << '\n';
    }
  }
  std::vector<CsvRow> Read(const std::string& name) {
    return testing_support::ReadCsvRows(testing_support::ReadLines(directory_ / (name + ".csv")));
  }
};

void ExpectNear(double actual, double expected, double tolerance, const std::string& what) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << what << " should be missing, is " << actual;
    return;
  }
  EXPECT_NEAR(actual, expected, tolerance * (1.0 + std::fabs(expected))) << what;
}

TEST_F(OutputDataSet, LeastSquaresValuesAndLimitsWithForecastRows) {
  const int n = 40, forecasts = 3;
  const Series s = MakeSeries(n, forecasts, 0.0, 0.0);
  WriteData("d", s);
  const auto& step = Run(
      "proc kestrel data=d; model y = x1 x2 / noprint;"
      " output out=o p=p r=r pm=pm rm=rm lcl=lcl ucl=ucl lclm=lclm uclm=uclm c=c"
      " alphacli=0.1 alphaclm=0.02 sse=sse intercept=b0 parms=b1 b2; run;");
  ASSERT_EQ(step.completion, 0);
  const std::vector<CsvRow> rows = Read("o");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(n));

  estimation_test::Design d;
  d.rows = n - forecasts;
  d.columns = 3;
  for (int t = 0; t < d.rows; ++t) {
    d.x.insert(d.x.end(), {1.0, s.x1[t], s.x2[t]});
    d.y.push_back(s.y[t]);
  }
  const estimation_test::LeastSquaresAnswer fit = estimation_test::SolveLeastSquares(d);
  const int df = d.rows - d.columns;
  const double ti = TQuantile(0.1, df), tm = TQuantile(0.02, df);
  for (int t = 0; t < n; ++t) {
    const CsvRow& row = rows[static_cast<std::size_t>(t)];
    const double x[3] = {1.0, s.x1[t], s.x2[t]};
    double xb = 0, q = 0;
    for (int i = 0; i < 3; ++i) {
      xb += x[i] * fit.b[i];
      for (int j = 0; j < 3; ++j) q += x[i] * fit.inverse[static_cast<std::size_t>(i * 3 + j)] * x[j];
    }
    const bool forecast = t >= n - forecasts;
    const std::string at = " at row " + std::to_string(t + 1);
    ExpectNear(Cell(row, "p"), xb, 1e-9, "P" + at);
    ExpectNear(Cell(row, "pm"), xb, 1e-9, "PM" + at);
    ExpectNear(Cell(row, "r"), forecast ? kNaN : s.y[t] - xb, 1e-8, "R" + at);
    ExpectNear(Cell(row, "rm"), forecast ? kNaN : s.y[t] - xb, 1e-8, "RM" + at);
    ExpectNear(Cell(row, "c"), forecast ? kNaN : 1.0, 1e-12, "CONSTANT" + at);
    const double wi = ti * std::sqrt(fit.mse * (1.0 + q));
    const double wm = tm * std::sqrt(fit.mse * q);
    ExpectNear(Cell(row, "lcl"), xb - wi, 1e-8, "LCL" + at);
    ExpectNear(Cell(row, "ucl"), xb + wi, 1e-8, "UCL" + at);
    ExpectNear(Cell(row, "lclm"), xb - wm, 1e-8, "LCLM" + at);
    ExpectNear(Cell(row, "uclm"), xb + wm, 1e-8, "UCLM" + at);
    ExpectNear(Cell(row, "sse"), fit.sse, 1e-9, "SSE" + at);
    ExpectNear(Cell(row, "b0"), fit.b[0], 1e-9, "INTERCEPT" + at);
    ExpectNear(Cell(row, "b1"), fit.b[1], 1e-9, "PARMS 1" + at);
    ExpectNear(Cell(row, "b2"), fit.b[2], 1e-9, "PARMS 2" + at);
    EXPECT_EQ(row.at("t"), std::to_string(t + 1)) << "input copy" << at;
  }
}

// AR(2) errors by Yule-Walker: one-step predictions and limits on rows past
// the filter's start, then multi-step forecasts with growing variance.
TEST_F(OutputDataSet, ArTwoPredictionsAndForecastLimits) {
  const int n = 80, forecasts = 3;
  const Series s = MakeSeries(n, forecasts, -0.5, 0.3);
  WriteData("d", s);
  const auto& step = Run(
      "proc kestrel data=d outest=e covout; model y = x1 x2 / nlag=2 method=yw noprint;"
      " output out=o p=p r=r pm=pm rm=rm lcl=lcl ucl=ucl lclm=lclm uclm=uclm c=c transform=x1; run;");
  ASSERT_EQ(step.completion, 0);
  const std::vector<CsvRow> rows = Read("o");
  const std::vector<CsvRow> est = Read("e");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(n));
  ASSERT_EQ(est.size(), 4u);  // PARM and three COV rows
  const double b[3] = {Cell(est[0], "Intercept"), Cell(est[0], "x1"), Cell(est[0], "x2")};
  const double phi1 = Cell(est[0], "_A_1"), phi2 = Cell(est[0], "_A_2");
  const double mse = Cell(est[0], "_MSE_");
  const char* names[3] = {"Intercept", "x1", "x2"};
  double omega[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) omega[i][j] = Cell(est[static_cast<std::size_t>(1 + i)], names[j]);
  const int df = (n - forecasts) - 3 - 2;
  const double t_value = TQuantile(0.05, df);

  std::vector<double> u(n, kNaN);                        // structural residuals, predicted where missing
  std::vector<std::vector<double>> ring(n);              // regressor rows in the limits' filter
  std::vector<double> v(n, 1.0);                         // variance factors of the forecast rows
  const double psi1 = -phi1, psi2 = phi1 * phi1 - phi2;  // MA weights of the AR process
  for (int t = 0; t < n; ++t) {
    const double x[3] = {1.0, s.x1[t], s.x2[t]};
    const double xb = b[0] + b[1] * x[1] + b[2] * x[2];
    const bool forecast = t >= n - forecasts;
    const std::string at = " at row " + std::to_string(t + 1);
    // The prediction of u_t from the rows before it.
    double nu = t >= 2 ? -phi1 * u[t - 1] - phi2 * u[t - 2] : kNaN;
    std::vector<double> filtered(3), prediction(3);
    for (int i = 0; i < 3; ++i) {
      prediction[i] = t >= 2 ? -phi1 * ring[t - 1][i] - phi2 * ring[t - 2][i] : 0.0;
      filtered[i] = x[i] - prediction[i];
    }
    ring[t] = forecast ? prediction : std::vector<double>(x, x + 3);
    u[t] = forecast ? nu : s.y[t] - xb;
    ExpectNear(Cell(rows[t], "pm"), xb, 1e-9, "PM" + at);
    double q = 0, qf = 0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        q += x[i] * omega[i][j] * x[j];
        qf += filtered[i] * omega[i][j] * filtered[j];
      }
    ExpectNear(Cell(rows[t], "lclm"), xb - t_value * std::sqrt(q), 1e-7, "LCLM" + at);
    ExpectNear(Cell(rows[t], "uclm"), xb + t_value * std::sqrt(q), 1e-7, "UCLM" + at);
    if (t < 5) continue;  // the exact transformation's start-up rows
    const int step_ahead = forecast ? t - (n - forecasts) + 1 : 1;
    const double var = step_ahead == 1   ? 1.0
                       : step_ahead == 2 ? 1.0 + psi1 * psi1
                                         : 1.0 + psi1 * psi1 + psi2 * psi2;
    ExpectNear(Cell(rows[t], "p"), xb + nu, 1e-7, "P" + at);
    const double w = t_value * std::sqrt(mse * var + qf);
    ExpectNear(Cell(rows[t], "lcl"), xb + nu - w, 1e-7, "LCL" + at);
    ExpectNear(Cell(rows[t], "ucl"), xb + nu + w, 1e-7, "UCL" + at);
    ExpectNear(Cell(rows[t], "rm"), forecast ? kNaN : u[t], 1e-8, "RM" + at);
    ExpectNear(Cell(rows[t], "r"), forecast ? kNaN : u[t] - nu, 1e-7, "R" + at);
    ExpectNear(Cell(rows[t], "c"), forecast ? kNaN : 1.0 + phi1 + phi2, 1e-9, "CONSTANT" + at);
    ExpectNear(Cell(rows[t], "x1"), forecast ? kNaN : s.x1[t] + phi1 * s.x1[t - 1] + phi2 * s.x1[t - 2], 1e-8,
               "TRANSFORM" + at);
  }
}

// Recursive residuals by refitting the rows before each one; CUSUM and
// CUSUMSQ with their bounds at the 1% level (a = 1.143).
TEST_F(OutputDataSet, RecursiveResidualsCusumAndBounds) {
  const int n = 30;
  const Series s = MakeSeries(n, 0, 0.0, 0.0);
  WriteData("d", s);
  const auto& step = Run(
      "proc kestrel data=d; model y = x1 x2 / noprint;"
      " output out=o recres=w recpev=h cusum=cs cusumub=ub cusumlb=lb cusumsq=sq cusumsqub=sub"
      " cusumsqlb=slb alphacsm=0.01; run;");
  ASSERT_EQ(step.completion, 0);
  const std::vector<CsvRow> rows = Read("o");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(n));
  const int k = 3;
  std::vector<double> w(n, kNaN), h(n, kNaN);
  for (int r = k; r < n; ++r) {
    estimation_test::Design d;
    d.rows = r;
    d.columns = k;
    for (int t = 0; t < r; ++t) {
      d.x.insert(d.x.end(), {1.0, s.x1[t], s.x2[t]});
      d.y.push_back(s.y[t]);
    }
    const estimation_test::LeastSquaresAnswer fit = estimation_test::SolveLeastSquares(d);
    const double x[3] = {1.0, s.x1[r], s.x2[r]};
    double xb = 0, q = 0;
    for (int i = 0; i < 3; ++i) {
      xb += x[i] * fit.b[i];
      for (int j = 0; j < 3; ++j) q += x[i] * fit.inverse[static_cast<std::size_t>(i * 3 + j)] * x[j];
    }
    h[r] = 1.0 + q;
    w[r] = (s.y[r] - xb) / std::sqrt(h[r]);
  }
  double sum = 0, squares = 0;
  for (int r = k; r < n; ++r) {
    sum += w[r];
    squares += w[r] * w[r];
  }
  const int nr = n - k;
  const double sd = std::sqrt((squares - sum * sum / nr) / (nr - 1));
  double running = 0, running_squares = 0;
  double c0 = kNaN;
  for (int r = 0; r < n; ++r) {
    const std::string at = " at row " + std::to_string(r + 1);
    if (r < k) {
      for (const char* name : {"w", "h", "cs", "ub", "lb", "sq", "sub", "slb"})
        EXPECT_TRUE(std::isnan(Cell(rows[r], name))) << name << at;
      continue;
    }
    running += w[r];
    running_squares += w[r] * w[r];
    ExpectNear(Cell(rows[r], "w"), w[r], 1e-8, "RECRES" + at);
    ExpectNear(Cell(rows[r], "h"), h[r], 1e-9, "RECPEV" + at);
    ExpectNear(Cell(rows[r], "cs"), running / sd, 1e-8, "CUSUM" + at);
    const double bound = 1.143 * (std::sqrt(nr) + 2.0 * (r + 1 - k) / std::sqrt(nr));
    ExpectNear(Cell(rows[r], "ub"), bound, 1e-12, "CUSUMUB" + at);
    ExpectNear(Cell(rows[r], "lb"), -bound, 1e-12, "CUSUMLB" + at);
    ExpectNear(Cell(rows[r], "sq"), running_squares / squares, 1e-9, "CUSUMSQ" + at);
    const double centre = static_cast<double>(r + 1 - k) / nr;
    const double half = (Cell(rows[r], "sub") - Cell(rows[r], "slb")) / 2.0;
    ExpectNear((Cell(rows[r], "sub") + Cell(rows[r], "slb")) / 2.0, centre, 1e-12, "CUSUMSQ centre" + at);
    if (std::isnan(c0)) c0 = half;
    ExpectNear(half, c0, 1e-12, "CUSUMSQ half width" + at);
  }
  EXPECT_GT(c0, 0.0);
}

// The CUSUM bounds +-a (sqrt(n - k) + 2 (r - k) / sqrt(n - k)) at each
// level ALPHACSM= offers, and at the default 5% level when it is not given:
// a = 0.85, 0.948 and 1.143 at 10%, 5% and 1% (Brown, Durbin and Evans 1975,
// Table 1).
TEST_F(OutputDataSet, CusumBoundsAtEachLevel) {
  const int n = 20;
  WriteData("d", MakeSeries(n, 0, 0.0, 0.0));
  struct Level {
    const char* option;
    double a;
  } levels[] = {{" alphacsm=0.1", 0.85}, {" alphacsm=0.05", 0.948}, {"", 0.948}, {" alphacsm=0.01", 1.143}};
  const int k = 3;
  const int nr = n - k;
  for (const Level& level : levels) {
    SCOPED_TRACE(level.option);
    const auto& step = Run(std::string("proc kestrel data=d; model y = x1 x2 / noprint;"
                                       " output out=o cusum=cs cusumub=ub cusumlb=lb") +
                           level.option + "; run;");
    ASSERT_EQ(step.completion, 0);
    const std::vector<CsvRow> rows = Read("o");
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(n));
    for (int r = 0; r < n; ++r) {
      const std::string at = " at row " + std::to_string(r + 1);
      if (r < k) {
        EXPECT_TRUE(std::isnan(Cell(rows[r], "ub"))) << at;
        continue;
      }
      const double bound = level.a * (std::sqrt(nr) + 2.0 * (r + 1 - k) / std::sqrt(nr));
      ExpectNear(Cell(rows[r], "ub"), bound, 1e-12, "CUSUMUB" + at);
      ExpectNear(Cell(rows[r], "lb"), -bound, 1e-12, "CUSUMLB" + at);
    }
  }
}

// BLUS residuals: an intercept-only model in Theil's closed form
// e_j = (y_j - ybar) - (y_1 - ybar) / (1 + sqrt(n)), base row 1; and for a
// model with regressors, their sum of squares is the least-squares SSE.
TEST_F(OutputDataSet, BlusResidualsClosedFormAndSumOfSquares) {
  const int n = 25;
  const Series s = MakeSeries(n, 0, 0.0, 0.0);
  WriteData("d", s);
  const auto& step = Run(
      "proc kestrel data=d; model y = / noprint; output out=o blus=e;"
      " model y = x1 x2 / noprint; output out=o2 blus=e2 rm=rm; run;");
  ASSERT_EQ(step.completion, 0);
  const std::vector<CsvRow> rows = Read("o");
  double mean = 0;
  for (double y : s.y) mean += y / n;
  EXPECT_TRUE(std::isnan(Cell(rows[0], "e")));
  for (int j = 1; j < n; ++j) {
    const double expected = (s.y[j] - mean) - (s.y[0] - mean) / (1.0 + std::sqrt(static_cast<double>(n)));
    ExpectNear(Cell(rows[j], "e"), expected, 1e-9, "BLUS at row " + std::to_string(j + 1));
  }
  const std::vector<CsvRow> second = Read("o2");
  double blus_squares = 0, sse = 0;
  int counted = 0;
  for (const CsvRow& row : second) {
    const double e = Cell(row, "e2");
    if (!std::isnan(e)) {
      blus_squares += e * e;
      ++counted;
    }
    sse += Cell(row, "rm") * Cell(row, "rm");
  }
  EXPECT_EQ(counted, n - 3);
  EXPECT_NEAR(blus_squares, sse, 1e-9 * sse);
}

// Bad input: levels out of range are clamped or replaced with a warning;
// RECRES with no more rows than coefficients stays missing with a warning.
TEST_F(OutputDataSet, LevelsClampedAndTooFewRowsReported) {
  const Series s = MakeSeries(3, 0, 0.0, 0.0);
  WriteData("d", s);
  const auto& step = Run(
      "proc kestrel data=d; model y = x1 x2 / noprint;"
      " output out=o lcl=l alphacli=0.00005 alphaclm=0.99995 cusum=c cusumub=ub alphacsm=0.02 recres=w; "
      "run;");
  std::string log;
  for (const auto& line : step.log) log += line.text + "\n";
  EXPECT_NE(log.find("ALPHACLI= must lie between 0.0001 and 0.9999; 0.0001 is used"), std::string::npos)
      << log;
  EXPECT_NE(log.find("ALPHACLM= must lie between 0.0001 and 0.9999; 0.9999 is used"), std::string::npos)
      << log;
  EXPECT_NE(log.find("ALPHACSM= must be 0.01, 0.05 or 0.1; 0.05 is used"), std::string::npos) << log;
  EXPECT_NE(log.find("too few observations for the RECRES"), std::string::npos) << log;
  const std::vector<CsvRow> rows = Read("o");
  ASSERT_EQ(rows.size(), 3u);
  for (const CsvRow& row : rows) {
    EXPECT_TRUE(std::isnan(Cell(row, "w")));
    EXPECT_TRUE(std::isnan(Cell(row, "l")));  // df = 0: no limits
  }
}

struct FittedMean {
  double value;
  double half_width;  // t quantile times the standard error of the mean
};

// Least squares on the given design rows: fitted means and their 95% limits.
std::vector<FittedMean> FittedMeans(const estimation_test::Design& d) {
  const estimation_test::LeastSquaresAnswer fit = estimation_test::SolveLeastSquares(d);
  const int df = d.rows - d.columns;
  const double t = TQuantile(0.05, df);
  std::vector<FittedMean> out;
  for (int r = 0; r < d.rows; ++r) {
    double xb = 0, q = 0;
    for (int i = 0; i < d.columns; ++i) {
      xb += d.At(r, i) * fit.b[static_cast<std::size_t>(i)];
      for (int j = 0; j < d.columns; ++j)
        q += d.At(r, i) * fit.inverse[static_cast<std::size_t>(i * d.columns + j)] * d.At(r, j);
    }
    out.push_back({xb, t * std::sqrt(fit.mse * q)});
  }
  return out;
}

// CLASS effects in BY groups, one group without one of the levels: the
// fitted means and their limits do not depend on how the levels are coded,
// so a LAPACK fit on any full-rank coding is the oracle.
TEST_F(OutputDataSet, ClassModelInByGroups) {
  const Series s = MakeSeries(40, 0, 0.0, 0.0);
  {
    std::ofstream file(directory_ / "d.csv");
    file << "g,c,x1,y\n";
    for (int t = 0; t < 40; ++t) {
      const int group = t < 20 ? 1 : 2;
      const char level = group == 1 ? "abc"[t % 3] : "ab"[t % 2];
      file << group << ',' << level << ',' << testing_support::ExactNumber(s.x1[t]) << ','
           << testing_support::ExactNumber(s.y[t] + (level == 'a' ? 2.0 : 0.0)) << '\n';
    }
  }
  const auto& step = Run(
      "proc kestrel data=d; by g; class c; model y = c x1 / noprint;"
      " output out=o pm=pm rm=rm lclm=lclm uclm=uclm; run;");
  ASSERT_EQ(step.completion, 0);
  const std::vector<CsvRow> rows = Read("o");
  ASSERT_EQ(rows.size(), 40u);
  for (int group = 1; group <= 2; ++group) {
    const int first = group == 1 ? 0 : 20;
    estimation_test::Design d;
    d.rows = 20;
    d.columns = group == 1 ? 4 : 3;
    for (int t = first; t < first + 20; ++t) {
      const std::string level = rows[static_cast<std::size_t>(t)].at("c");
      d.x.push_back(1.0);
      d.x.push_back(level == "a" ? 1.0 : 0.0);
      if (group == 1) d.x.push_back(level == "b" ? 1.0 : 0.0);
      d.x.push_back(s.x1[t]);
      d.y.push_back(Cell(rows[static_cast<std::size_t>(t)], "y"));
    }
    const std::vector<FittedMean> means = FittedMeans(d);
    for (int r = 0; r < 20; ++r) {
      const CsvRow& row = rows[static_cast<std::size_t>(first + r)];
      const std::string at = " at row " + std::to_string(first + r + 1);
      ExpectNear(Cell(row, "pm"), means[r].value, 1e-9, "PM" + at);
      ExpectNear(Cell(row, "rm"), d.y[r] - means[r].value, 1e-8, "RM" + at);
      ExpectNear(Cell(row, "lclm"), means[r].value - means[r].half_width, 1e-8, "LCLM" + at);
      ExpectNear(Cell(row, "uclm"), means[r].value + means[r].half_width, 1e-8, "UCLM" + at);
      EXPECT_EQ(row.at("g"), std::to_string(group)) << at;
    }
  }
}

// A MERLIN distributed lag of full degree is the regression on the lags
// themselves: the first two rows (the lag window filling) have no
// prediction, the others the LAPACK fit on [1, x(t), x(t-1), x(t-2)].
TEST_F(OutputDataSet, MerlinDistributedLagModel) {
  const int n = 30;
  const Series s = MakeSeries(n, 0, 0.0, 0.0);
  WriteData("d", s);
  const auto& step = Run(
      "proc merlin data=d; model y = x1(2) / noprint; output out=o pm=pm rm=rm lclm=lclm; run;");
  ASSERT_EQ(step.completion, 0);
  const std::vector<CsvRow> rows = Read("o");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(n));
  estimation_test::Design d;
  d.rows = n - 2;
  d.columns = 4;
  for (int t = 2; t < n; ++t) {
    d.x.insert(d.x.end(), {1.0, s.x1[t], s.x1[t - 1], s.x1[t - 2]});
    d.y.push_back(s.y[t]);
  }
  const std::vector<FittedMean> means = FittedMeans(d);
  for (int t = 0; t < n; ++t) {
    const std::string at = " at row " + std::to_string(t + 1);
    if (t < 2) {
      EXPECT_TRUE(std::isnan(Cell(rows[t], "pm"))) << at;
      continue;
    }
    ExpectNear(Cell(rows[t], "pm"), means[t - 2].value, 1e-8, "PM" + at);
    ExpectNear(Cell(rows[t], "rm"), s.y[t] - means[t - 2].value, 1e-7, "RM" + at);
    ExpectNear(Cell(rows[t], "lclm"), means[t - 2].value - means[t - 2].half_width, 1e-7, "LCLM" + at);
  }
}

// The whole OUTPUT statement after each kind of model, with two forecast
// rows: the values are checked one by one in the tests above; here every
// variable is written after least squares, AR(2) errors, a MERLIN lag
// model, GARCH(1,1) and HETERO, and each row obeys the definitions: RM =
// y - PM; limits symmetric about their prediction; without AR errors P = PM
// and R = RM, with AR(2) errors R = y - P once two rows lie behind; CONSTANT
// is 1 and the TRANSFORM= variable its own value without AR errors; CUSUM
// bounds symmetric about 0; CEV = CPEV > 0 where the variance part gives
// them (CPEV >= CEV on the forecast rows); SSE, INTERCEPT and PARMS the
// same on every row; forecast rows have predictions and limits but no
// residuals.
struct WholeStatementCase {
  const char* name;
  const char* model;
  bool merlin;
  int ar_lags;
  bool variance;           // a GARCH or HETERO part
  bool forecast_variance;  // CEV also on rows without a response
};

void PrintTo(const WholeStatementCase& c, std::ostream* out) { *out << c.name; }

class WholeOutputStatement : public OutputDataSet,
                             public ::testing::WithParamInterface<WholeStatementCase> {};

TEST_P(WholeOutputStatement, EveryVariableIsWrittenAndObeysItsDefinition) {
  const WholeStatementCase& c = GetParam();
  const int n = 80, forecasts = 2;
  const Series s = MakeSeries(n, forecasts, -0.5, 0.2);
  WriteData("d", s);
  std::string statement =
      " output out=o p=p r=r pm=pm rm=rm lcl=lcl ucl=ucl lclm=lclm uclm=uclm constant=c transform=x1"
      " alphacli=0.1 alphaclm=0.1";
  if (!c.merlin) {
    statement +=
        " blus=blus recres=w recpev=h cusum=cs cusumsq=sq cusumub=cub cusumlb=clb cusumsqub=sub"
        " cusumsqlb=slb cev=cev cpev=cpev sse=sse intercept=b0 parms=b1 b2 alphacsm=0.01";
  }
  const auto& step = Run(std::string(c.model) + statement + "; run;");
  ASSERT_EQ(step.completion, 0);
  const std::vector<CsvRow> rows = Read("o");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(n));
  const CsvRow& first = rows[0];
  for (int t = 0; t < n; ++t) {
    const CsvRow& row = rows[static_cast<std::size_t>(t)];
    const std::string at = " at row " + std::to_string(t + 1);
    const bool forecast = t >= n - forecasts;
    const double p = Cell(row, "p"), pm = Cell(row, "pm");
    if (c.merlin && t < 2) {  // the lag window is filling
      EXPECT_TRUE(std::isnan(pm)) << at;
      continue;
    }
    ASSERT_FALSE(std::isnan(p)) << at;
    ASSERT_FALSE(std::isnan(pm)) << at;
    EXPECT_GT(Cell(row, "ucl") - p, 0.0) << at;
    ExpectNear(Cell(row, "ucl") - p, p - Cell(row, "lcl"), 1e-9, "UCL - P" + at);
    EXPECT_GT(Cell(row, "uclm") - pm, 0.0) << at;
    ExpectNear(Cell(row, "uclm") - pm, pm - Cell(row, "lclm"), 1e-9, "UCLM - PM" + at);
    if (forecast) {
      for (const char* name : {"r", "rm", "c"}) EXPECT_TRUE(std::isnan(Cell(row, name))) << name << at;
    } else {
      ExpectNear(Cell(row, "rm"), s.y[t] - pm, 1e-9, "RM" + at);
      if (c.ar_lags == 0) {
        ExpectNear(p, pm, 1e-12, "P" + at);
        ExpectNear(Cell(row, "r"), Cell(row, "rm"), 1e-12, "R" + at);
        ExpectNear(Cell(row, "c"), 1.0, 0, "CONSTANT" + at);
        ExpectNear(Cell(row, "x1"), s.x1[t], 0, "TRANSFORM" + at);
      } else if (t >= c.ar_lags) {
        ExpectNear(Cell(row, "r"), s.y[t] - p, 1e-9, "R" + at);
      }
    }
    if (c.merlin) continue;
    if (!std::isnan(Cell(row, "cs"))) {
      ExpectNear(Cell(row, "cub"), -Cell(row, "clb"), 1e-12, "CUSUM bounds" + at);
      EXPECT_GT(Cell(row, "sub") - Cell(row, "slb"), 0.0) << at;
    }
    if (!c.variance) {
      // Said in the log and not written.
      EXPECT_EQ(row.count("cev") + row.count("cpev"), 0u) << at;
    } else if ((!forecast || c.forecast_variance) && t > 0) {
      const double cev = Cell(row, "cev");
      EXPECT_GT(cev, 0.0) << at;
      if (forecast) {
        EXPECT_GE(Cell(row, "cpev"), cev) << at;  // one more step ahead at each row
      } else {
        ExpectNear(Cell(row, "cpev"), cev, 1e-12, "CPEV" + at);
      }
    }
    for (const char* name : {"sse", "b0", "b1", "b2"}) {
      ASSERT_FALSE(std::isnan(Cell(row, name))) << name << at;
      EXPECT_EQ(Cell(row, name), Cell(first, name)) << name << at;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Models, WholeOutputStatement,
    ::testing::Values(
        WholeStatementCase{"LeastSquares", "proc kestrel data=d; model y = x1 x2 / noprint;", false, 0, false,
                           false},
        WholeStatementCase{"ArTwo", "proc kestrel data=d; model y = x1 x2 / nlag=2 noprint;", false, 2, false,
                           false},
        WholeStatementCase{"Merlin", "proc merlin data=d; model y = x1(2) x2 / noprint;", true, 0, false,
                           false},
        WholeStatementCase{"Garch",
                           "proc kestrel data=d optimizer=nlp; model y = x1 x2 / garch=(p=1,q=1) noprint;",
                           false, 0, true, true},
        WholeStatementCase{
            "Hetero", "proc kestrel data=d optimizer=nlp; model y = x1 x2 / noprint; hetero x2 / link=exp;",
            false, 0, true, false}),
    [](const ::testing::TestParamInfo<WholeStatementCase>& param) { return std::string(param.param.name); });

// Bad input that ends the step with a clear message.
TEST_F(OutputDataSet, RefusedStatements) {
  WriteData("d", MakeSeries(10, 0, 0.0, 0.0));
  struct Case {
    const char* program;
    int completion;
    const char* message;
  } cases[] = {
      {"proc kestrel data=d; model y = x1; output out=o transform=x2; run;", 1012,
       "The TRANSFORM= variable x2 is not a variable of the model"},
      {"proc kestrel data=d; model y = x1; output out=o p=v r=v; run;", 1020,
       "already has a variable named v"},
      {"proc kestrel data=d; model y = x1; output out=nolib.o p=p; run;", 22,
       "the library NOLIB is not defined"},
      {"proc kestrel data=d; output out=o p=p; model y = x1 / noprint; run;", 0,
       "The OUTPUT statement before the first MODEL statement is ignored"},
      {"proc kestrel data=d; model y = x1 / noprint; output out=o cev=v p=p; run;", 0,
       "CEV= needs a model with a GARCH or HETERO part; the variable v is not written"},
  };
  for (const Case& c : cases) {
    const auto& step = Run(c.program);
    std::string log;
    for (const auto& line : step.log) log += line.text + "\n";
    EXPECT_EQ(step.completion, c.completion) << c.program << "\n" << log;
    EXPECT_NE(log.find(c.message), std::string::npos) << c.program << "\n" << log;
  }
}

// Under NOMISS the estimation span ends at the first incomplete row after
// the usable ones: the rows after it are complete but outside the fit, and
// their test series are missing, never the values of an earlier row.
TEST_F(OutputDataSet, SeriesBeyondTheEstimationSpanAreMissing) {
  const int n = 30, gap = 20;
  Series s = MakeSeries(n, 0, 0.0, 0.0);
  s.x2[gap] = kNaN;
  {
    std::ofstream file(directory_ / "d.csv");
    file << "t,x1,x2,y\n";
    for (int t = 0; t < n; ++t) {
      file << t + 1 << ',' << testing_support::ExactNumber(s.x1[t]) << ',';
      if (!std::isnan(s.x2[t])) file << testing_support::ExactNumber(s.x2[t]);
      file << ',' << testing_support::ExactNumber(s.y[t]) << '\n';
    }
  }
  const auto& step = Run(
      "proc kestrel data=d; model y = x1 x2 / nomiss noprint; output out=o recres=w blus=e pm=pm; run;");
  ASSERT_EQ(step.completion, 0);
  const std::vector<CsvRow> rows = Read("o");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(n));
  for (int t = 3; t < gap; ++t) EXPECT_FALSE(std::isnan(Cell(rows[t], "w"))) << "row " << t + 1;
  for (int t = gap; t < n; ++t) {
    EXPECT_TRUE(std::isnan(Cell(rows[t], "w"))) << "row " << t + 1;
    EXPECT_TRUE(std::isnan(Cell(rows[t], "e"))) << "row " << t + 1;
  }
  // The structural prediction is written on every complete row.
  EXPECT_FALSE(std::isnan(Cell(rows[n - 1], "pm")));
  EXPECT_TRUE(std::isnan(Cell(rows[gap], "pm")));
}

// examples/output.nuv on its own data: one row per input row, and on the
// four rows without a response forecasts with their limits, the AR
// prediction of the error added to x'b.
TEST_F(OutputDataSet, ExampleProgramWritesForecasts) {
  const std::filesystem::path source = std::filesystem::path(KESTREL_SOURCE_DIR) / "examples";
  std::filesystem::copy_file(source / "data" / "forecast.csv", directory_ / "forecast.csv");
  // The example writes to library OUT, kept apart from the example data.
  host_.session.SetLibrary("OUT", directory_.string());
  std::ifstream file(source / "output.nuv");
  const std::string program((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(program.empty());
  const auto& step = Run(program);
  ASSERT_EQ(step.completion, 0);
  const std::vector<CsvRow> rows = Read("pred");
  ASSERT_EQ(rows.size(), 64u);
  for (std::size_t t = 60; t < 64; ++t) {
    const std::string at = "row " + std::to_string(t + 1);
    EXPECT_TRUE(std::isnan(Cell(rows[t], "y"))) << at;
    EXPECT_TRUE(std::isnan(Cell(rows[t], "r"))) << at;
    EXPECT_LT(Cell(rows[t], "lcl"), Cell(rows[t], "p")) << at;
    EXPECT_GT(Cell(rows[t], "ucl"), Cell(rows[t], "p")) << at;
    EXPECT_NE(Cell(rows[t], "p"), Cell(rows[t], "pm")) << at;
  }
}
}  // namespace
