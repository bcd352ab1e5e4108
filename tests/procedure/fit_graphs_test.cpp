// The fit-diagnostics graphs end to end through the real host: the graph
// data set kept under DEBUG and the statistics the graph templates draw,
// each checked against a computation written here from its definition
// (leverages from a LAPACK least-squares inverse, GLS leverages on rows
// whitened here, normal quantiles and densities and chi-square tails from
// Boost.Math, partial and inverse autocorrelations from Yule-Walker systems
// solved by LAPACK).
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/estimation/least_squares_oracle.h"
#include "tests/support/kept_graph_data.h"
#include "tests/support/program_fixture.h"

extern "C" {
void dposv_(const char* uplo, const int* n, const int* nrhs, double* a, const int* lda, double* b,
            const int* ldb, int* info);
}

namespace fit_graphs_test {

using estimation_test::Design;
using estimation_test::LeastSquaresAnswer;
using estimation_test::SolveLeastSquares;
using testing_support::ExactNumber;

constexpr int kRows = 60;
std::size_t At(int i) { return static_cast<std::size_t>(i); }

struct Sample {
  std::vector<double> x1, x2, y;
};

// y = 2 + 0.5 x1 - x2 + e, e AR(1) with coefficient phi.
Sample Simulate(double phi, unsigned seed, int rows = kRows) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal;
  Sample s;
  double e = 0;
  for (int t = 0; t < rows; ++t) {
    e = phi * e + normal(generator);
    const double x1 = normal(generator), x2 = 0.1 * t + normal(generator);
    s.x1.push_back(x1);
    s.x2.push_back(x2);
    s.y.push_back(2 + 0.5 * x1 - x2 + e);
  }
  return s;
}

Design DesignOf(const Sample& s) {
  Design d;
  d.columns = 3;
  for (std::size_t t = 0; t < s.y.size(); ++t) {
    d.x.insert(d.x.end(), {1.0, s.x1[t], s.x2[t]});
    d.y.push_back(s.y[t]);
    ++d.rows;
  }
  return d;
}

// h_i = x_i' (X'X)^-1 x_i with the inverse from the LAPACK solve.
std::vector<double> HatDiagonal(const Design& d, const LeastSquaresAnswer& answer) {
  std::vector<double> h;
  for (int r = 0; r < d.rows; ++r) {
    double value = 0;
    for (int i = 0; i < d.columns; ++i)
      for (int j = 0; j < d.columns; ++j)
        value += d.At(r, i) * answer.inverse[At(i * d.columns + j)] * d.At(r, j);
    h.push_back(value);
  }
  return h;
}

// Autocorrelations by their definition (divisor n, mean removed).
std::vector<double> Acf(const std::vector<double>& e, int lags) {
  const int n = static_cast<int>(e.size());
  double mean = 0;
  for (double v : e) mean += v / n;
  std::vector<double> c(At(lags + 1), 0.0);
  for (int k = 0; k <= lags; ++k)
    for (int t = 0; t + k < n; ++t) c[At(k)] += (e[At(t)] - mean) * (e[At(t + k)] - mean);
  for (int k = lags; k >= 0; --k) c[At(k)] /= c[0];
  return c;
}

// The Yule-Walker coefficients of order p: R phi = r, solved by LAPACK.
std::vector<double> YuleWalkerOrder(const std::vector<double>& r, int p) {
  std::vector<double> a(At(p * p)), b(At(p));
  for (int i = 0; i < p; ++i) {
    b[At(i)] = r[At(i + 1)];
    for (int j = 0; j < p; ++j) a[At(i * p + j)] = r[At(std::abs(i - j))];
  }
  int info = 0, one = 1;
  dposv_("L", &p, &one, a.data(), &p, b.data(), &p, &info);
  EXPECT_EQ(info, 0);
  return b;
}

class FitGraphsTest : public testing_support::ProgramTest {
 protected:
  FitGraphsTest() : ProgramTest("fitgraphs") {}

  void WriteData(const Sample& s) {
    std::ofstream out(directory_ / "d.csv");
    out << "y,x1,x2\n";
    for (std::size_t t = 0; t < s.y.size(); ++t) {
      out << ExactNumber(s.y[t]) << ',' << ExactNumber(s.x1[t]) << ',' << ExactNumber(s.x2[t]) << '\n';
    }
  }

  // The kept graph data set, by column name.
  std::map<std::string, std::vector<double>> GraphData() const {
    return testing_support::KeptGraphData(directory_);
  }

  static const nuvhost::graphs::GraphCell* Cell(const nuvhost::StepRecord& step, const std::string& title) {
    for (const auto& item : step.output->items()) {
      if (item.kind != nuvhost::OutputKind::Graph || !item.figure) continue;
      for (const auto& cell : item.figure->cells) {
        if (cell.title == title) return &cell;
      }
    }
    ADD_FAILURE() << "no graph cell " << title;
    return nullptr;
  }

  static std::vector<double> SeriesY(const nuvhost::graphs::GraphCell* cell, std::size_t index = 0) {
    return cell != nullptr && index < cell->series.size() ? cell->series[index].y : std::vector<double>{};
  }

  static int GraphCount(const nuvhost::StepRecord& step) {
    int count = 0;
    for (const auto& item : step.output->items()) count += item.kind == nuvhost::OutputKind::Graph ? 1 : 0;
    return count;
  }

  static bool Logged(const nuvhost::StepRecord& step, int group, int number) {
    for (const auto& entry : step.log) {
      if (entry.group == group && entry.number == number) return true;
    }
    return false;
  }
};

TEST_F(FitGraphsTest, LeverageStudentizedResidualsAndCooksDistanceOfALeastSquaresFit) {
  const Sample s = Simulate(0.0, 11);
  WriteData(s);
  const auto& step = Run(
      "options ozrgraphics=on; proc kestrel data=d debug plots(unpack only)=(studentresidual cooksd fitplot);"
      " model y = x1 x2; run;");
  ASSERT_EQ(step.completion, 0);
  const Design d = DesignOf(s);
  const LeastSquaresAnswer ls = SolveLeastSquares(d);
  const std::vector<double> h = HatDiagonal(d, ls);
  const auto data = GraphData();
  ASSERT_EQ(data.at("Leverage").size(), At(kRows));
  const double s2 = ls.mse;
  for (int i = 0; i < kRows; ++i) {
    EXPECT_NEAR(data.at("Leverage")[At(i)], h[At(i)], 1e-10) << i;
    EXPECT_NEAR(data.at("Residual")[At(i)], ls.residuals[At(i)], 1e-9) << i;
    EXPECT_NEAR(data.at("Predict")[At(i)], d.y[At(i)] - ls.residuals[At(i)], 1e-9) << i;
    EXPECT_EQ(data.at("Observation")[At(i)], i + 1);
    EXPECT_DOUBLE_EQ(data.at("Weight")[At(i)], 1.0);
    EXPECT_NEAR(data.at("CondVar")[At(i)], s2 * (1 + h[At(i)]), 1e-9) << i;
    // Least squares has one error variance: the standardized residual's scale.
    EXPECT_NEAR(data.at("ResidVar")[At(i)], s2, 1e-12 * s2) << i;
  }
  const std::vector<double> student = SeriesY(Cell(step, "Studentized Residuals"));
  const std::vector<double> cooks = SeriesY(Cell(step, "Cook's D"));
  ASSERT_EQ(student.size(), At(kRows));
  ASSERT_EQ(cooks.size(), At(kRows));
  for (int i = 0; i < kRows; ++i) {
    const double r = ls.residuals[At(i)] / std::sqrt(s2 * (1 - h[At(i)]));
    EXPECT_NEAR(student[At(i)], r, 1e-8) << i;
    EXPECT_NEAR(cooks[At(i)], r * r * h[At(i)] / (3 * (1 - h[At(i)])), 1e-9) << i;
  }
  EXPECT_EQ(GraphCount(step), 3);
}

TEST_F(FitGraphsTest, QuantilesHistogramAndAutocorrelationsOfTheResiduals) {
  const Sample s = Simulate(0.4, 12);
  WriteData(s);
  const auto& step = Run(
      "options ozrgraphics=on; proc kestrel data=d plots(unpack only)=(qq residualhistogram acf pacf iacf);"
      " model y = x1 x2; run;");
  ASSERT_EQ(step.completion, 0);
  const LeastSquaresAnswer ls = SolveLeastSquares(DesignOf(s));
  std::vector<double> sorted = ls.residuals;
  std::sort(sorted.begin(), sorted.end());
  const boost::math::normal standard;
  const auto* qq = Cell(step, "Q-Q Plot of Residuals");
  ASSERT_NE(qq, nullptr);
  const auto& points = qq->series.back();
  ASSERT_EQ(points.x.size(), At(kRows));
  for (int i = 0; i < kRows; ++i) {
    EXPECT_NEAR(points.x[At(i)], boost::math::quantile(standard, (i + 1 - 0.375) / (kRows + 0.25)), 1e-12);
    EXPECT_NEAR(points.y[At(i)], sorted[At(i)], 1e-9);
  }

  // Sturges: ceil(log2 60) + 1 = 7 equal bins from the smallest to the largest residual.
  const auto* histogram = Cell(step, "Distribution of Residuals");
  ASSERT_NE(histogram, nullptr);
  const auto& bars = histogram->series[0];
  ASSERT_EQ(bars.y.size(), 7u);
  const double width = (sorted.back() - sorted.front()) / 7;
  for (int k = 0; k < 7; ++k) {
    const double low = sorted.front() + k * width, high = low + width;
    const auto count = std::count_if(sorted.begin(), sorted.end(), [&](double v) {
      return v >= low - 1e-12 && (v < high - 1e-12 || (k == 6 && v <= high + 1e-12));
    });
    EXPECT_NEAR(bars.y[At(k)], 100.0 * static_cast<double>(count) / kRows, 1e-9) << k;
    EXPECT_NEAR(bars.x[At(k)], low, 1e-9);
  }
  double mean = 0, ss = 0;
  for (double v : sorted) mean += v / kRows;
  for (double v : sorted) ss += (v - mean) * (v - mean);
  const boost::math::normal fitted(mean, std::sqrt(ss / (kRows - 1)));
  const auto& curve = histogram->series[1];
  for (std::size_t i = 0; i < curve.x.size(); i += 10) {
    EXPECT_NEAR(curve.y[i], 100 * width * boost::math::pdf(fitted, curve.x[i]), 1e-9);
  }

  const int lags = 25;  // min(25, nobs - 1)
  const std::vector<double> r = Acf(ls.residuals, lags);
  // Lag 0 is a series of its own (drawn off the axis's scale), lags 1 and
  // up the next.
  std::vector<double> acf = SeriesY(Cell(step, "Residual Autocorrelations"), 0);
  const std::vector<double> later_lags = SeriesY(Cell(step, "Residual Autocorrelations"), 1);
  ASSERT_EQ(acf.size(), 1u);
  acf.insert(acf.end(), later_lags.begin(), later_lags.end());
  ASSERT_EQ(acf.size(), At(lags + 1));
  for (int k = 0; k <= lags; ++k) EXPECT_NEAR(acf[At(k)], r[At(k)], 1e-10) << k;
  const std::vector<double> pacf = SeriesY(Cell(step, "Residual Partial Autocorrelations"));
  ASSERT_EQ(pacf.size(), At(lags));
  for (int k = 1; k <= lags; ++k) EXPECT_NEAR(pacf[At(k - 1)], YuleWalkerOrder(r, k).back(), 1e-9) << k;
  // Inverse autocorrelations: those of the moving average with the AR(25)
  // coefficients, a_0 = 1, a_j = -phi_j.
  const std::vector<double> phi = YuleWalkerOrder(r, lags);
  std::vector<double> a{1.0};
  for (double v : phi) a.push_back(-v);
  double denominator = 0;
  for (double v : a) denominator += v * v;
  const std::vector<double> iacf = SeriesY(Cell(step, "Residual Inverse Autocorrelations"));
  ASSERT_EQ(iacf.size(), At(lags));
  for (int k = 1; k <= lags; ++k) {
    double numerator = 0;
    for (int j = 0; j + k <= lags; ++j) numerator += a[At(j)] * a[At(j + k)];
    EXPECT_NEAR(iacf[At(k - 1)], numerator / denominator, 1e-8) << k;
  }
}

TEST_F(FitGraphsTest, WhiteNoiseProbabilitiesAndGlsLeverageOfAnArModel) {
  const Sample s = Simulate(0.6, 13);
  WriteData(s);
  const auto& step = Run(
      "options ozrgraphics=on; proc kestrel data=d debug plots(unpack)=all;"
      " model y = x1 x2 / nlag=1; run;");
  ASSERT_EQ(step.completion, 0);
  // The final AR coefficient (module sign: e_t + a e_t-1 = u_t).
  const auto tables = Named(step, "ParameterEstimates");
  ASSERT_FALSE(tables.empty());
  const auto& final_table = *tables.back();
  double phi = 0;
  for (const auto& row : final_table.rows) {
    if (row[Column(final_table, "Variable")].text == "AR1")
      phi = -row[Column(final_table, "Estimate")].number;
  }
  ASSERT_NE(phi, 0.0);
  // Prais-Winsten rows (the exact whitening of AR(1) in units of the
  // innovation variance) and their hat diagonal.
  const Design d = DesignOf(s);
  Design w;
  w.columns = d.columns;
  w.rows = d.rows;
  for (int r = 0; r < d.rows; ++r) {
    for (int c = 0; c < d.columns; ++c) {
      w.x.push_back(r == 0 ? std::sqrt(1 - phi * phi) * d.At(r, c) : d.At(r, c) - phi * d.At(r - 1, c));
    }
    w.y.push_back(r == 0 ? std::sqrt(1 - phi * phi) * d.y[0] : d.y[At(r)] - phi * d.y[At(r - 1)]);
  }
  const LeastSquaresAnswer gls = SolveLeastSquares(w);
  const std::vector<double> h = HatDiagonal(w, gls);
  const auto data = GraphData();
  ASSERT_EQ(data.at("Leverage").size(), At(kRows));
  for (int i = 0; i < kRows; ++i) {
    EXPECT_NEAR(data.at("Leverage")[At(i)], h[At(i)], 1e-6) << i;
    EXPECT_NEAR(data.at("Residual")[At(i)], gls.residuals[At(i)], 1e-6) << i;
  }

  // Ljung-Box on the whitened residuals with k - 1 degrees of freedom.
  const int lags = 25;
  const std::vector<double> r = Acf(data.at("Residual"), lags);
  const std::vector<double> logp = SeriesY(Cell(step, "White Noise Log Probabilities"));
  ASSERT_EQ(logp.size(), At(lags - 1));  // lag 1 has no degrees of freedom and is not drawn
  double q = 0;
  for (int k = 1; k <= lags; ++k) {
    q += r[At(k)] * r[At(k)] / (kRows - k);
    if (k < 2) continue;
    const boost::math::chi_squared chi(k - 1);
    const double p = boost::math::cdf(boost::math::complement(chi, kRows * (kRows + 2.0) * q));
    EXPECT_NEAR(logp[At(k - 2)], std::log10(p), 1e-9) << k;
  }
  // Under nonlinear rules the studentized residuals become standardized
  // and Cook's D is not drawn.
  EXPECT_TRUE(Named(step, "StudentResidualPlot").empty());
  EXPECT_FALSE(Named(step, "StandardResidualPlot").empty());
  EXPECT_TRUE(Named(step, "CooksD").empty());
}

TEST_F(FitGraphsTest, TheDefaultIsOnePanelAndALeastSquaresModelAfterAnArModelKeepsItsGraphs) {
  WriteData(Simulate(0.5, 14));
  const auto& step = Run(
      "options ozrgraphics=on; proc kestrel data=d; model y = x1 / nlag=1; model y = x1; run;");
  ASSERT_EQ(step.completion, 0);
  const auto panels = Named(step, "DiagnosticsPanel");
  ASSERT_EQ(panels.size(), 2u);
  auto flag = [](const nuvhost::OutputItem& item, const std::string& name) {
    for (const auto& [key, value] : item.variables) {
      if (key == name) return value.number;
    }
    return -1.0;
  };
  // The AR model: standardized residuals and white noise instead of the
  // studentized residuals and Cook's D.
  EXPECT_EQ(flag(*panels[0], "_StudentResidualPlot"), 0);
  EXPECT_EQ(flag(*panels[0], "_cooksd"), 0);
  EXPECT_EQ(flag(*panels[0], "_WhiteNoiseLogProbPlot"), 1);
  // The least-squares model after it draws its own default graphs.
  EXPECT_EQ(flag(*panels[1], "_StudentResidualPlot"), 1);
  EXPECT_EQ(flag(*panels[1], "_cooksd"), 1);
  EXPECT_EQ(flag(*panels[1], "_WhiteNoiseLogProbPlot"), 0);
  EXPECT_EQ(flag(*panels[1], "_rows"), 2);
  EXPECT_EQ(flag(*panels[1], "_columns"), 3);
  EXPECT_EQ(panels[1]->figure->cells.size(), 6u);
  // The graph data set is gone without DEBUG.
  EXPECT_FALSE(std::filesystem::exists(directory_ / "TMP_PL0.csv"));
}

// Without DEBUG the graphs draw from data handed over in memory: a WORK
// member of the graph data's name is neither written over nor deleted (it
// was, and the graphs read whatever the member held), and the graphs show
// this fit.
TEST_F(FitGraphsTest, WithoutDebugTheGraphDataStayInMemoryAndAMemberOfTheirNameIsLeftAlone) {
  const Sample s = Simulate(0.0, 15);
  WriteData(s);
  const std::string users_member = "a,b\n1,2\n3,4\n";
  {
    std::ofstream out(directory_ / "TMP_PL0.csv");
    out << users_member;
  }
  const auto& step = Run(
      "options ozrgraphics=on; proc kestrel data=d plots(unpack only)=(studentresidual);"
      " model y = x1 x2; run;");
  ASSERT_EQ(step.completion, 0);
  std::ifstream kept(directory_ / "TMP_PL0.csv");
  const std::string after((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, users_member);

  const Design d = DesignOf(s);
  const LeastSquaresAnswer ls = SolveLeastSquares(d);
  const std::vector<double> h = HatDiagonal(d, ls);
  const std::vector<double> student = SeriesY(Cell(step, "Studentized Residuals"));
  ASSERT_EQ(student.size(), At(kRows));
  for (int i = 0; i < kRows; ++i) {
    EXPECT_NEAR(student[At(i)], ls.residuals[At(i)] / std::sqrt(ls.mse * (1 - h[At(i)])), 1e-8) << i;
  }
}

TEST_F(FitGraphsTest, TooFewObservationsOrNoErrorVarianceDrawNothing) {
  {
    std::ofstream out(directory_ / "one.csv");
    out << "y,x1\n1,2\n";
  }
  {
    std::ofstream out(directory_ / "exact.csv");
    out << "y,x1\n";
    for (int t = 0; t < 10; ++t) out << 1 + 2 * t << ',' << t << '\n';
  }
  const auto& one = Run("options ozrgraphics=on; proc kestrel data=one; model y = x1; run;");
  EXPECT_EQ(GraphCount(one), 0);
  EXPECT_TRUE(Logged(one, 235, 2300));
  EXPECT_TRUE(Logged(one, 235, 2301));  // df 0 leaves no error variance either
  const auto& exact = Run("options ozrgraphics=on; proc kestrel data=exact; model y = x1; run;");
  EXPECT_EQ(GraphCount(exact), 0);
  EXPECT_TRUE(Logged(exact, 235, 2301));
}

TEST_F(FitGraphsTest, AnUnknownGraphNameIsAnErrorThatNamesIt) {
  WriteData(Simulate(0.0, 16, 12));
  const auto& step = Run("options ozrgraphics=on; proc kestrel data=d plots=foo; model y = x1; run;");
  EXPECT_NE(step.completion, 0);
  EXPECT_EQ(GraphCount(step), 0);
  bool named = false;
  for (const auto& entry : step.log) named = named || entry.text.find("\"foo\"") != std::string::npos;
  EXPECT_TRUE(named);
}

TEST_F(FitGraphsTest, TheObservationVariableIsObsUnderV6Names) {
  WriteData(Simulate(0.0, 15, 12));
  const auto& step = Run(
      "options ozrgraphics=on validvarname=V6; proc kestrel data=d debug; model y = x1; run;");
  ASSERT_EQ(step.completion, 0);
  const auto data = GraphData();
  EXPECT_EQ(data.count("Obs"), 1u);
  EXPECT_EQ(data.count("Observation"), 0u);
}

}  // namespace fit_graphs_test
