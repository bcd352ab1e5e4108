// The fit-diagnostics graphs of likelihood models (a GARCH or HETERO
// variance) end to end through the real host: the graph data set kept under
// DEBUG and the graphs drawn, each value checked against the model written
// in the test from its definition at the printed estimates (the conditional
// variance h_t of the GARCH recursion, tests/variance/garch_oracle.h; the
// HETERO variance sigma^2 exp(z'eta), tests/variance/hetero_oracle.h) and
// Student t quantiles from Boost.Math. The graphs such a model draws are
// those of a nonlinear fit: standardized residuals (by the model's variance
// of each row) instead of studentized ones, no Cook's D, the white-noise
// probabilities added.
#include <gtest/gtest.h>

#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/estimation/least_squares_oracle.h"
#include "tests/support/kept_graph_data.h"
#include "tests/support/program_fixture.h"
#include "tests/variance/garch_oracle.h"
#include "tests/variance/hetero_oracle.h"

namespace likelihood_fit_graphs_test {

namespace garch = kestrel::garch_oracle;
namespace ho = kestrel::hetero_oracle;
using testing_support::ExactNumber;

std::size_t At(int i) { return static_cast<std::size_t>(i); }

constexpr int kGarchRows = 300;

// y = 0.5 + 0.3 x + e, e GARCH(1,1) with omega 0.2, alpha 0.15, beta 0.75.
struct GarchSample {
  std::vector<double> x, y;
};

GarchSample SimulateGarch() {
  std::mt19937_64 generator(424242);
  std::normal_distribution<double> normal;
  GarchSample s;
  double h = 0.2 / (1 - 0.15 - 0.75), e = 0;
  for (int t = 0; t < kGarchRows; ++t) {
    h = 0.2 + 0.15 * e * e + 0.75 * h;
    e = std::sqrt(h) * normal(generator);
    const double x = normal(generator);
    s.x.push_back(x);
    s.y.push_back(0.5 + 0.3 * x + e);
  }
  return s;
}

// The oracle's GARCH(1,1) model of r on (1, x) at the printed estimates,
// from the preliminary least-squares fit's mean squared error, and its
// variance path.
garch::Answer GarchPathAt(const GarchSample& s, garch::Model& m) {
  estimation_test::Design design;
  design.columns = 2;
  garch::Data data;
  for (std::size_t t = 0; t < s.y.size(); ++t) {
    design.x.insert(design.x.end(), {1.0, s.x[t]});
    design.y.push_back(s.y[t]);
    ++design.rows;
    data.x.push_back({1.0, s.x[t]});
    data.y.push_back(s.y[t]);
    data.z.emplace_back();
  }
  m.arch_lags = {1};
  m.garch_lags = {1};
  m.s0 = estimation_test::SolveLeastSquares(design).mse;
  return garch::Evaluate(m, data);
}

// The oracle's GARCH(1,1) model of r on (1, x) at the printed estimates.
garch::Model GarchModelAt(const std::map<std::string, double>& estimate) {
  garch::Model m;
  m.b = {estimate.at("Intercept"), estimate.at("x")};
  m.omega = estimate.at("ARCH0");
  m.alpha = {estimate.at("ARCH1")};
  m.beta = {estimate.at("GARCH1")};
  return m;
}

class LikelihoodFitGraphsTest : public testing_support::ProgramTest {
 protected:
  LikelihoodFitGraphsTest() : ProgramTest("likelihood_graphs") {}

  void WriteText(const std::string& name, const std::string& text) {
    std::ofstream out(directory_ / name);
    out << text;
  }

  // The kept graph data set, by column name.
  std::map<std::string, std::vector<double>> GraphData() const {
    return testing_support::KeptGraphData(directory_);
  }

  // The sample written as d.csv, then the step "options ozrgraphics=on;
  // proc kestrel data=d optimizer=nlp" followed by `rest` run on it.
  const nuvhost::StepRecord& RunOnGarchSample(const GarchSample& s, const std::string& rest) {
    std::ostringstream text;
    text << "r,x\n";
    for (std::size_t t = 0; t < s.y.size(); ++t)
      text << ExactNumber(s.y[t]) << ',' << ExactNumber(s.x[t]) << '\n';
    WriteText("d.csv", text.str());
    return Run("options ozrgraphics=on; proc kestrel data=d optimizer=nlp" + rest);
  }

  // The final estimates and standard errors by parameter name.
  struct Estimates {
    std::map<std::string, double> value, error;
  };
  static Estimates FinalEstimates(const nuvhost::StepRecord& step) {
    Estimates out;
    const auto tables = Named(step, "ParameterEstimates");
    if (tables.empty()) {
      ADD_FAILURE() << "no parameter estimates";
      return out;
    }
    const auto& table = *tables.back();
    for (const auto& row : table.rows) {
      const std::string name = row[Column(table, "Variable")].text;
      out.value[name] = row[Column(table, "Estimate")].number;
      out.error[name] = row[Column(table, "StdErr")].number;
    }
    return out;
  }

  static const nuvhost::graphs::GraphCell* Cell(const nuvhost::StepRecord& step, const std::string& title) {
    for (const auto& item : step.output->items()) {
      if (item.kind != nuvhost::OutputKind::Graph || !item.figure) continue;
      for (const auto& cell : item.figure->cells) {
        if (cell.title == title) return &cell;
      }
    }
    return nullptr;
  }

  static double PanelVariable(const nuvhost::OutputItem& item, const std::string& name) {
    for (const auto& [key, value] : item.variables) {
      if (key == name) return value.number;
    }
    return -1.0;
  }

  static std::string Log(const nuvhost::StepRecord& step) {
    std::string log;
    for (const auto& entry : step.log) log += entry.text + "\n";
    return log;
  }
};

// GARCH(1,1) with a regressor: per row the residual y - x'b, the
// prediction x'b, CondVar = h_t + x'Omega x (Omega the covariance of the
// regression estimates), the half-width t sqrt(x'Omega x), weight 1 and
// Leverage = CondVar / s^2 - 1 with s^2 = SSE / df.
TEST_F(LikelihoodFitGraphsTest, GarchGraphDataFollowTheConditionalVariance) {
  const GarchSample s = SimulateGarch();
  const auto& step = RunOnGarchSample(s, " debug plots(unpack)=all; model r = x / garch=(q=1,p=1); run;");
  ASSERT_EQ(step.completion, 0) << Log(step);
  const Estimates est = FinalEstimates(step);
  ASSERT_EQ(est.value.size(), 5u);

  garch::Model m = GarchModelAt(est.value);
  const garch::Answer a = GarchPathAt(s, m);
  ASSERT_TRUE(a.ok);

  const int df = kGarchRows - 5;  // no estimate at a bound
  std::vector<double> residual(At(kGarchRows));
  double sse = 0;
  for (int t = 0; t < kGarchRows; ++t) {
    residual[At(t)] = s.y[At(t)] - m.b[0] - m.b[1] * s.x[At(t)];
    sse += residual[At(t)] * residual[At(t)];
  }
  const double s2 = sse / df;
  const double t975 = boost::math::quantile(boost::math::students_t(df), 0.975);
  // x'Omega x = v0 + 2 x c + x^2 v1 with v0, v1 the squared standard
  // errors; c from the first row must hold on every row.
  const double v0 = std::pow(est.error.at("Intercept"), 2), v1 = std::pow(est.error.at("x"), 2);

  const auto g = GraphData();
  ASSERT_EQ(g.at("CondVar").size(), At(kGarchRows));
  const auto quadratic = [&](int t) { return std::pow(g.at("LeveragM")[At(t)] / t975, 2); };
  const double c = (quadratic(0) - v0 - s.x[0] * s.x[0] * v1) / (2 * s.x[0]);
  for (int t = 0; t < kGarchRows; ++t) {
    SCOPED_TRACE(t);
    const double x = s.x[At(t)];
    const double z = v0 + 2 * x * c + x * x * v1;
    EXPECT_NEAR(quadratic(t), z, 1e-9 * z);
    EXPECT_EQ(g.at("Observation")[At(t)], t + 1);
    EXPECT_EQ(g.at("Actual")[At(t)], s.y[At(t)]);
    EXPECT_NEAR(g.at("Residual")[At(t)], residual[At(t)], 1e-12);
    EXPECT_NEAR(g.at("ResiduaM")[At(t)], residual[At(t)], 1e-12);
    EXPECT_NEAR(g.at("Predict")[At(t)], s.y[At(t)] - residual[At(t)], 1e-12);
    EXPECT_NEAR(g.at("Predictm")[At(t)], s.y[At(t)] - residual[At(t)], 1e-12);
    EXPECT_EQ(g.at("Weight")[At(t)], 1.0);
    const double cond_var = a.h[At(t)] + z;
    EXPECT_NEAR(g.at("CondVar")[At(t)], cond_var, 1e-9 * cond_var);
    EXPECT_NEAR(g.at("Leverage")[At(t)], cond_var / s2 - 1, 1e-9 * cond_var / s2);
    // The model's variance of the error: h_t, without x'Omega x.
    EXPECT_NEAR(g.at("ResidVar")[At(t)], a.h[At(t)], 1e-9 * a.h[At(t)]);
  }

  // The graphs of a nonlinear fit, the residuals standardized by the
  // conditional standard deviation sqrt(h_t).
  EXPECT_TRUE(Named(step, "StudentResidualPlot").empty());
  EXPECT_TRUE(Named(step, "CooksD").empty());
  EXPECT_FALSE(Named(step, "WhiteNoiseLogProbPlot").empty());
  const auto* standard = Cell(step, "Standardized Residuals");
  ASSERT_NE(standard, nullptr);
  ASSERT_EQ(standard->series[0].y.size(), At(kGarchRows));
  for (int t = 0; t < kGarchRows; ++t) {
    EXPECT_NEAR(standard->series[0].y[At(t)], residual[At(t)] / std::sqrt(a.h[At(t)]), 1e-9) << t;
  }
  EXPECT_EQ(Named(step, "FitPlot").size(), 1u);
  EXPECT_EQ(Named(step, "ResidualPlot").size(), 1u);
}

// ARCH-in-mean (sqrt form): the structural prediction carries the row's
// delta sqrt(h_t), so Predictm = x'b + delta sqrt(h_t) and the residual is
// y minus it; CondVar is still h_t + x'Omega x.
TEST_F(LikelihoodFitGraphsTest, ArchInMeanPredictionCarriesTheVarianceTerm) {
  const GarchSample s = SimulateGarch();
  const auto& step = RunOnGarchSample(
      s, " debug plots(unpack only)=residual; model r = x / garch=(q=1,p=1,mean=sqrt); run;");
  ASSERT_EQ(step.completion, 0) << Log(step);
  const Estimates est = FinalEstimates(step);
  garch::Model m = GarchModelAt(est.value);
  m.in_mean = true;
  m.mean_form = 2;
  m.delta = est.value.at("DELTA");
  const garch::Answer a = GarchPathAt(s, m);
  ASSERT_TRUE(a.ok);
  const auto g = GraphData();
  ASSERT_EQ(g.at("Predictm").size(), At(kGarchRows));
  for (int t = 0; t < kGarchRows; ++t) {
    SCOPED_TRACE(t);
    const double mean = m.b[0] + m.b[1] * s.x[At(t)] + m.delta * std::sqrt(a.h[At(t)]);
    EXPECT_NEAR(g.at("Predictm")[At(t)], mean, 1e-10 * (1 + std::fabs(mean)));
    EXPECT_NEAR(g.at("Residual")[At(t)], s.y[At(t)] - mean, 1e-10 * (1 + std::fabs(mean)));
    EXPECT_GE(g.at("CondVar")[At(t)], a.h[At(t)] * (1 - 1e-12));
  }
  EXPECT_EQ(Named(step, "ResidualPlot").size(), 1u);
}

// The default: one panel of a GARCH model's graphs, and the least-squares
// model after it keeps its own graphs (the flags of one model do not carry
// over).
TEST_F(LikelihoodFitGraphsTest, GarchPanelThenALeastSquaresPanel) {
  const auto& step = RunOnGarchSample(SimulateGarch(), "; model r = x / garch=(q=1,p=1); model r = x; run;");
  ASSERT_EQ(step.completion, 0) << Log(step);
  const auto panels = Named(step, "DiagnosticsPanel");
  ASSERT_EQ(panels.size(), 2u);
  EXPECT_EQ(PanelVariable(*panels[0], "_StandardResidualPlot"), 1);
  EXPECT_EQ(PanelVariable(*panels[0], "_StudentResidualPlot"), 0);
  EXPECT_EQ(PanelVariable(*panels[0], "_cooksd"), 0);
  EXPECT_EQ(PanelVariable(*panels[0], "_WhiteNoiseLogProbPlot"), 1);
  EXPECT_EQ(PanelVariable(*panels[0], "Nobs"), kGarchRows);
  // NParms_Resid: the three variance parameters beyond the two regression columns.
  EXPECT_EQ(PanelVariable(*panels[0], "NParms_Resid"), 3);
  EXPECT_EQ(PanelVariable(*panels[1], "_StudentResidualPlot"), 1);
  EXPECT_EQ(PanelVariable(*panels[1], "_cooksd"), 1);
  for (const auto& entry : step.log) EXPECT_EQ(entry.text.find("not available yet"), std::string::npos);
}

// HETERO with LINK=EXP: CondVar = sigma^2 exp(z'eta) + x'Omega x on every
// complete row, Leverage = CondVar / s^2 - 1; a row with a missing HETERO
// value has no model variance, and its CondVar is that of the error mean
// square (s^2 + x'Omega x).
TEST_F(LikelihoodFitGraphsTest, HeteroGraphDataFollowTheModelVariance) {
  ho::Data d = ho::HeteroscedasticData(200, 1.0, -0.6, 31);
  const int rows = static_cast<int>(d.Count());
  const int missing_row = 17;
  {
    std::ostringstream text;
    text << "y,x1,x2,z1,z2\n";
    for (int t = 0; t < rows; ++t) {
      const double* r = d.Row(t);
      text << ExactNumber(r[3]) << ',' << ExactNumber(r[1]) << ',' << ExactNumber(r[2]) << ','
           << ExactNumber(r[4]) << ',' << (t == missing_row ? std::string(".") : ExactNumber(r[5])) << '\n';
    }
    WriteText("h.csv", text.str());
  }
  const auto& step = Run(
      "options ozrgraphics=on; proc kestrel data=h optimizer=nlp debug plots(unpack)=(residual "
      "standardresidual);"
      " model y = x1 x2; hetero z1 z2 / link=exp; run;");
  ASSERT_EQ(step.completion, 0) << Log(step);
  const Estimates est = FinalEstimates(step);
  const std::vector<double> theta = {est.value.at("Intercept"), est.value.at("x1"),   est.value.at("x2"),
                                     est.value.at("HET0"),      est.value.at("HET1"), est.value.at("HET2")};
  const auto g = GraphData();
  ASSERT_EQ(g.at("CondVar").size(), At(rows));
  const ho::Model model;
  // The fit uses the rows with every HETERO value; six parameters.
  const int df = rows - 1 - 6;
  const double t975 = boost::math::quantile(boost::math::students_t(df), 0.975);
  double sse = 0;
  std::vector<double> residual(At(rows));
  for (int t = 0; t < rows; ++t) {
    const double* r = d.Row(t);
    residual[At(t)] = r[3] - theta[0] - theta[1] * r[1] - theta[2] * r[2];
    if (t != missing_row) sse += residual[At(t)] * residual[At(t)];
  }
  const double s2 = sse / df;
  int checked = 0;
  for (int t = 0; t < rows; ++t) {
    SCOPED_TRACE(t);
    // The rows reader hands a row the fit could not use (a missing HETERO
    // value) without its response: a forecast row, without a residual.
    if (t == missing_row) {
      EXPECT_TRUE(std::isnan(g.at("Residual")[At(t)]));
    } else {
      EXPECT_NEAR(g.at("Residual")[At(t)], residual[At(t)], 1e-10);
    }
    EXPECT_EQ(g.at("Weight")[At(t)], 1.0);
    // x'Omega x from the half-width of the mean's limits.
    const double half = g.at("LeveragM")[At(t)];
    ASSERT_TRUE(std::isfinite(half));
    const double z = std::pow(half / t975, 2);
    const double h = t == missing_row ? s2 : ho::Variance(model, d, theta, d.Row(t));
    EXPECT_NEAR(g.at("CondVar")[At(t)], h + z, 1e-9 * (h + z));
    if (t != missing_row) {
      EXPECT_NEAR(g.at("Leverage")[At(t)], (h + z) / s2 - 1, 1e-9 * (h + z) / s2);
      EXPECT_NEAR(g.at("ResidVar")[At(t)], h, 1e-9 * h);
    } else {
      EXPECT_TRUE(std::isnan(g.at("ResidVar")[At(t)]));
    }
    ++checked;
  }
  EXPECT_EQ(checked, rows);
  // Standardized by the HETERO variance of each row.
  const auto* standard = Cell(step, "Standardized Residuals");
  ASSERT_NE(standard, nullptr);
  ASSERT_EQ(standard->series[0].y.size(), At(rows - 1));
  for (std::size_t k = 0; k < standard->series[0].y.size(); ++k) {
    const int t = static_cast<int>(standard->series[0].x[k]) - 1;
    const double h = ho::Variance(model, d, theta, d.Row(t));
    EXPECT_NEAR(standard->series[0].y[k], residual[At(t)] / std::sqrt(h), 1e-9) << t;
  }
  EXPECT_FALSE(Named(step, "StandardResidualPlot").empty());
  EXPECT_FALSE(Named(step, "ResidualPlot").empty());
}

}  // namespace likelihood_fit_graphs_test
