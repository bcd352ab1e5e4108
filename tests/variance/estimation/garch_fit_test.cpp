// GARCH-family models through the host with OPTIMIZER=NLP: every model of
// the table prints its convergence status, the likelihood fit summary and
// the parameter estimates with standard errors, and its estimates are a
// maximum of the test's own likelihood (tests/variance/garch_oracle.h,
// written from the model's definition): the gradient of each free
// parameter vanishes, a parameter held at a bound has the sign of a
// multiplier, and no feasible point along an axis or along 50 random
// directions close by has a higher likelihood.
//
// The pre-sample variance of the likelihood is the preliminary fit's mean
// squared error; the test computes it itself (least squares, and for AR
// errors the Yule-Walker fit on the exactly transformed rows).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/independence_oracles.h"
#include "tests/support/no_better_point_nearby.h"
#include "tests/support/program_fixture.h"
#include "tests/variance/garch_oracle.h"

namespace {

namespace garch_likelihood = kestrel::garch_oracle;

constexpr double kEps = 1.053671212772351e-8;  // the smallest value of a bounded variance parameter
constexpr int kRows = 400;

// The test's data: a GARCH(1,1) process with standardised t(7) innovations
// and AR(1) errors around 0.5 + 0.3 x. A uniform from the top 53 bits of a
// 64-bit Mersenne twister and Box-Muller normals, so the series is the same
// on every platform.
struct SimulatedSeries {
  std::vector<double> x, y;
};

SimulatedSeries Simulate() {
  std::mt19937_64 engine(20261215);
  const auto uniform = [&engine] { return (static_cast<double>(engine() >> 11) + 0.5) * 0x1p-53; };
  const auto normal = [&uniform] {
    return std::sqrt(-2 * std::log(uniform())) * std::cos(2 * std::numbers::pi * uniform());
  };
  const double nu = 7;
  SimulatedSeries s;
  double h = 0.2 / (1 - 0.12 - 0.8), e = 0, u = 0;
  for (int t = 0; t < kRows; ++t) {
    h = 0.2 + 0.12 * e * e + 0.8 * h;
    double chi = 0;
    for (int k = 0; k < 7; ++k) {
      const double g = normal();
      chi += g * g;
    }
    const double z = normal() / std::sqrt(chi / nu) * std::sqrt((nu - 2) / nu);
    e = std::sqrt(h) * z;
    u = 0.3 * u + e;
    const double x = normal();
    s.x.push_back(x);
    s.y.push_back(0.5 + 0.3 * x + u);
  }
  return s;
}

// Least squares of y on the columns (each a full series).
struct LeastSquares {
  std::vector<double> b, residuals;
  double sse = 0;
};

LeastSquares Fit(const std::vector<std::vector<double>>& columns, const std::vector<double>& y) {
  const std::size_t k = columns.size(), n = y.size();
  std::vector<double> a(k * k, 0.0), rhs(k, 0.0);
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j < k; ++j)
      for (std::size_t t = 0; t < n; ++t) a[i * k + j] += columns[i][t] * columns[j][t];
    for (std::size_t t = 0; t < n; ++t) rhs[i] += columns[i][t] * y[t];
  }
  // Gaussian elimination (k is 1 or 2).
  for (std::size_t p = 0; p < k; ++p) {
    for (std::size_t r = p + 1; r < k; ++r) {
      const double f = a[r * k + p] / a[p * k + p];
      for (std::size_t c = p; c < k; ++c) a[r * k + c] -= f * a[p * k + c];
      rhs[r] -= f * rhs[p];
    }
  }
  LeastSquares out;
  out.b.assign(k, 0.0);
  for (std::size_t p = k; p-- > 0;) {
    double v = rhs[p];
    for (std::size_t c = p + 1; c < k; ++c) v -= a[p * k + c] * out.b[c];
    out.b[p] = v / a[p * k + p];
  }
  for (std::size_t t = 0; t < n; ++t) {
    double fit = 0;
    for (std::size_t i = 0; i < k; ++i) fit += out.b[i] * columns[i][t];
    out.residuals.push_back(y[t] - fit);
    out.sse += out.residuals.back() * out.residuals.back();
  }
  return out;
}

// The preliminary fit's mean squared error: least squares, or with AR(1)
// errors the Yule-Walker regression on the rows transformed exactly (the
// first row scaled by sqrt(1 - r^2)), SSE over n - k - 1.
double PreliminaryMse(const SimulatedSeries& s, bool with_x, bool ar1) {
  std::vector<std::vector<double>> columns{std::vector<double>(s.y.size(), 1.0)};
  if (with_x) columns.push_back(s.x);
  const LeastSquares ols = Fit(columns, s.y);
  const double n = static_cast<double>(s.y.size());
  if (!ar1) return ols.sse / (n - static_cast<double>(columns.size()));
  double c0 = 0, c1 = 0;
  for (std::size_t t = 0; t < ols.residuals.size(); ++t) {
    c0 += ols.residuals[t] * ols.residuals[t];
    if (t > 0) c1 += ols.residuals[t] * ols.residuals[t - 1];
  }
  const double r = c1 / c0;
  const double head = std::sqrt(1 - r * r);
  std::vector<std::vector<double>> transformed(columns.size());
  std::vector<double> y;
  for (std::size_t t = 0; t < s.y.size(); ++t) {
    for (std::size_t i = 0; i < columns.size(); ++i)
      transformed[i].push_back(t == 0 ? head * columns[i][0] : columns[i][t] - r * columns[i][t - 1]);
    y.push_back(t == 0 ? head * s.y[0] : s.y[t] - r * s.y[t - 1]);
  }
  return Fit(transformed, y).sse / (n - static_cast<double>(columns.size()) - 1);
}

// The oracle's rows: the intercept, with `with_x` the regressor x, and y.
garch_likelihood::Data OracleRowsOf(const SimulatedSeries& s, bool with_x) {
  garch_likelihood::Data data;
  for (std::size_t t = 0; t < s.y.size(); ++t) {
    data.x.push_back(with_x ? std::vector<double>{1.0, s.x[t]} : std::vector<double>{1.0});
    data.y.push_back(s.y[t]);
    data.z.emplace_back();
  }
  return data;
}

enum class Feasible { kNelsonCao, kNonnegative, kThreshold, kPower, kIntegrated, kNone };

struct GarchCase {
  const char* name;
  const char* statement;  // the MODEL statement
  garch_likelihood::Kind kind = garch_likelihood::Kind::kGarch;
  garch_likelihood::Start start = garch_likelihood::Start::kNelsonCao;
  std::vector<int> arch_lags{1}, garch_lags{1};
  bool with_x = false;
  bool ar1 = false;
  bool student = false;
  bool in_mean = false;
  int mean_form = 2;
  Feasible feasible = Feasible::kNelsonCao;
  // |dlogL/dtheta_j| max(1, |theta_j|) / max(1, |logL|) at a free parameter.
  double gradient_tolerance = 1e-5;
};

void PrintTo(const GarchCase& c, std::ostream* os) { *os << c.name; }

// The oracle's model at the parameter vector in the procedure's order.
garch_likelihood::Model ModelAt(const GarchCase& c, const std::vector<double>& p, double s0) {
  garch_likelihood::Model m;
  m.kind = c.kind;
  m.start = c.start;
  m.arch_lags = c.arch_lags;
  m.garch_lags = c.garch_lags;
  std::size_t at = 0;
  m.b.push_back(p[at++]);
  if (c.with_x) m.b.push_back(p[at++]);
  if (c.ar1) {
    m.ar_lags = {1};
    m.phi.push_back(p[at++]);
  }
  m.omega = p[at++];
  for (std::size_t i = 0; i < c.arch_lags.size(); ++i) m.alpha.push_back(p[at++]);
  const bool second = c.kind == garch_likelihood::Kind::kQgarch ||
                      c.kind == garch_likelihood::Kind::kTgarch || c.kind == garch_likelihood::Kind::kPgarch;
  if (second) {
    for (std::size_t i = 0; i < c.arch_lags.size(); ++i) m.psi.push_back(p[at++]);
  }
  for (std::size_t j = 0; j < c.garch_lags.size(); ++j) m.beta.push_back(p[at++]);
  if (c.kind == garch_likelihood::Kind::kEgarch) m.theta = p[at++];
  if (c.kind == garch_likelihood::Kind::kPgarch) m.lambda = p[at++];
  if (c.in_mean) {
    m.in_mean = true;
    m.mean_form = c.mean_form;
    m.delta = p[at++];
  }
  if (c.student) {
    m.student = true;
    m.nu = 1 / p[at++];
  }
  m.s0 = s0;
  return m;
}

// The feasible set of the case's TYPE=, with the ARCH(infinity) weights of
// NELSONCAO.
bool IsFeasible(const GarchCase& c, const garch_likelihood::Model& m) {
  if (c.student && !(1 / m.nu >= kEps && 1 / m.nu <= 0.5 - kEps)) return false;
  const auto nonnegative = [](const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double a) { return a >= 0; });
  };
  switch (c.feasible) {
    case Feasible::kNone:
      return true;
    case Feasible::kNonnegative:
      return m.omega >= 0 && nonnegative(m.alpha) && nonnegative(m.beta);
    case Feasible::kThreshold:
      for (std::size_t i = 0; i < m.alpha.size(); ++i) {
        if (m.alpha[i] + m.psi[i] < 0) return false;
      }
      return m.omega >= 0 && nonnegative(m.alpha) && nonnegative(m.beta);
    case Feasible::kPower:
      return m.omega >= 0 && nonnegative(m.alpha) && nonnegative(m.beta) && m.lambda >= kEps;
    case Feasible::kIntegrated:
      return m.omega >= 0 && m.alpha[0] >= kEps && m.beta[0] >= kEps;
    case Feasible::kNelsonCao: {
      if (m.omega < kEps || !nonnegative(m.beta) || m.beta[0] > 1 - kEps) return false;
      // psi_0 = alpha(1), psi_j = alpha(j + 1) + beta psi_(j-1) (one GARCH lag).
      const int largest = m.arch_lags.back();
      double psi = garch_likelihood::Coef(m.arch_lags, m.alpha, 1);
      if (psi < 0) return false;
      for (int j = 1; j < largest + 50; ++j) {
        psi = garch_likelihood::Coef(m.arch_lags, m.alpha, j + 1) + m.beta[0] * psi;
        if (psi < -1e-12) return false;
      }
      return true;
    }
  }
  return true;
}

class GarchFitTest : public testing_support::ProgramTest, public ::testing::WithParamInterface<GarchCase> {
 protected:
  GarchFitTest() : ProgramTest("garch_fit") {}

  void WriteData(const SimulatedSeries& s) {
    std::ofstream out(directory_ / "d.csv");
    out << "r,x\n";
    for (std::size_t t = 0; t < s.y.size(); ++t)
      out << testing_support::ExactNumber(s.y[t]) << "," << testing_support::ExactNumber(s.x[t]) << "\n";
  }
};

TEST_P(GarchFitTest, PrintsItsTablesAndMaximisesTheLikelihood) {
  const GarchCase& c = GetParam();
  const SimulatedSeries series = Simulate();
  WriteData(series);
  const std::string program = std::string("proc kestrel data=d optimizer=nlp;\n") + c.statement + "\nrun;\n";
  const nuvhost::StepRecord& step = Run(program);
  std::string log;
  for (const auto& entry : step.log) log += entry.text + "\n";
  ASSERT_EQ(step.completion, 0) << log;

  const nuvhost::OutputItem* status = FinalItem(step, "ConvergenceStatus");
  ASSERT_NE(status, nullptr);
  ASSERT_EQ(status->rows.size(), 1u);
  EXPECT_EQ(status->rows[0][Column(*status, "Status")].integer, 0);
  const nuvhost::OutputItem* summary = FinalItem(step, "FitSummary");
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->heading.text, "Maximum Likelihood Estimates");
  const nuvhost::OutputItem* table = FinalItem(step, "ParameterEstimates");
  ASSERT_NE(table, nullptr);
  const std::size_t estimate_column = Column(*table, "Estimate");
  const std::size_t se_column = Column(*table, "StdErr");
  std::vector<double> theta;
  for (const auto& row : table->rows) {
    theta.push_back(row[estimate_column].number);
    EXPECT_EQ(row[se_column].kind, nuvhost::CellKind::Number) << "a standard error is missing";
  }

  const double s0 = PreliminaryMse(series, c.with_x, c.ar1);
  const garch_likelihood::Data data = OracleRowsOf(series, c.with_x);
  const auto log_likelihood = [&](const std::vector<double>& p, bool& ok) {
    const garch_likelihood::Model m = ModelAt(c, p, s0);
    if (!IsFeasible(c, m)) {
      ok = false;
      return 0.0;
    }
    const garch_likelihood::Answer a = garch_likelihood::Evaluate(m, data);
    ok = a.ok && std::isfinite(a.ll);
    return a.ll;
  };
  bool ok = false;
  const double best = log_likelihood(theta, ok);
  ASSERT_TRUE(ok) << "the estimates are not a feasible point of the likelihood";
  const double scale = std::max(1.0, std::fabs(best));

  // Gradient: zero for a free parameter; at a bound it may only point out.
  for (std::size_t j = 0; j < theta.size(); ++j) {
    const testing_support::AxisSteps a = testing_support::StepsAlongAxis(log_likelihood, theta, j);
    const double weight = std::max(1.0, std::fabs(theta[j]));
    if (a.up_feasible && a.down_feasible) {
      const double g = (a.up - a.down) / (2 * a.step);
      // The integrated model's two coefficients move together.
      if (c.feasible == Feasible::kIntegrated && j + 2 >= theta.size()) continue;
      EXPECT_LE(std::fabs(g) * weight, c.gradient_tolerance * scale) << "parameter " << j;
    } else if (a.up_feasible) {
      EXPECT_LE((a.up - best) / a.step * weight, 1e-5 * scale) << "parameter " << j << " at its lower bound";
    } else if (a.down_feasible) {
      EXPECT_LE((a.down - best) / a.step * weight, 1e-5 * scale)
          << "parameter " << j << " at its upper bound";
    }
  }

  if (c.feasible == Feasible::kIntegrated) {
    // Along the equality: alpha up, beta down by the same amount.
    const std::size_t a = theta.size() - 2, b = theta.size() - 1;
    const double h = 1e-6;
    std::vector<double> up = theta, down = theta;
    up[a] += h;
    up[b] -= h;
    down[a] -= h;
    down[b] += h;
    bool up_ok = false, down_ok = false;
    const double g = (log_likelihood(up, up_ok) - log_likelihood(down, down_ok)) / (2 * h);
    if (up_ok && down_ok) {
      EXPECT_LE(std::fabs(g), 1e-5 * scale) << "along the integration equality";
    }
  }

  // No better feasible point close by: the axes, then random directions
  // (for the integrated model within its equality).
  const std::size_t n = theta.size();
  const auto on_constraint = [&](std::vector<double>& d) {
    if (c.feasible == Feasible::kIntegrated) d[n - 1] = -d[n - 2];
  };
  testing_support::ExpectNoBetterPointNearby(log_likelihood, theta, best, scale, 42, on_constraint);
}

GarchCase Case(const char* name, const char* statement) {
  GarchCase c;
  c.name = name;
  c.statement = statement;
  return c;
}

// RESTRICT on a regression coefficient holds it at its value, the other
// parameters maximise the likelihood given it; TEST after the fit is the
// Wald statistic of the estimate and its variance.
TEST_F(GarchFitTest, RestrictAndWaldTestAfterTheFit) {
  const SimulatedSeries series = Simulate();
  WriteData(series);
  const nuvhost::StepRecord& step = Run(
      "proc kestrel data=d optimizer=nlp;\n"
      "model r = x / garch=(q=1,p=1) converge=1e-12;\nrestrict x = 0.25;\ntest intercept = 0.5 / "
      "wald;\nrun;\n");
  ASSERT_EQ(step.completion, 0);
  const nuvhost::OutputItem* table = FinalItem(step, "ParameterEstimates");
  ASSERT_NE(table, nullptr);
  std::vector<double> theta, se;
  for (const auto& row : table->rows) {
    theta.push_back(row[Column(*table, "Estimate")].number);
    se.push_back(row[Column(*table, "StdErr")].number);
  }
  ASSERT_EQ(theta.size(), 5u);  // intercept, x, ARCH0, ARCH1, GARCH1
  EXPECT_NEAR(theta[1], 0.25, 1e-10);

  GarchCase c = Case("Restricted", "");
  c.with_x = true;
  const double s0 = PreliminaryMse(series, true, false);
  const garch_likelihood::Data data = OracleRowsOf(series, true);
  const auto ll = [&](const std::vector<double>& p) {
    const garch_likelihood::Answer a = garch_likelihood::Evaluate(ModelAt(c, p, s0), data);
    EXPECT_TRUE(a.ok);
    return a.ll;
  };
  const double scale = std::max(1.0, std::fabs(ll(theta)));
  // With a parameter fixed by the restriction the run stops a little
  // before the free problems' gradient does: within 5e-5 relative.
  for (const std::size_t j : {0u, 2u, 3u, 4u}) {
    const double h = 1e-6 * std::max(1e-2, std::fabs(theta[j]));
    std::vector<double> up = theta, down = theta;
    up[j] += h;
    down[j] -= h;
    EXPECT_LE(std::fabs(ll(up) - ll(down)) / (2 * h) * std::max(1.0, std::fabs(theta[j])), 5e-5 * scale)
        << "parameter " << j;
  }
  const nuvhost::OutputItem* wald = FinalItem(step, "WaldTest");
  ASSERT_NE(wald, nullptr);
  const double z = (theta[0] - 0.5) / se[0];
  EXPECT_NEAR(wald->rows[0][Column(*wald, "WaldStat")].number, z * z, 1e-8 * std::max(1.0, z * z));
}

// MAXITER=1 stops the run at its limit: ConvergenceStatus 2 with the
// reason naming the limit, the estimates of the last iterate with their
// covariance, and a completion code of 4.
TEST_F(GarchFitTest, IterationLimitIsReportedAndTheEstimatesStand) {
  WriteData(Simulate());
  const nuvhost::StepRecord& step = Run(
      "proc kestrel data=d optimizer=nlp; model r = / garch=(q=1,p=1) maxiter=1; run;");
  EXPECT_EQ(step.completion, 4);
  const nuvhost::OutputItem* status = FinalItem(step, "ConvergenceStatus");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->rows[0][Column(*status, "Status")].integer, 2);
  EXPECT_NE(status->rows[0][Column(*status, "Reason")].text.find("MAXITER=1 "), std::string::npos);
  const nuvhost::OutputItem* table = FinalItem(step, "ParameterEstimates");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->rows.size(), 4u);
}

// A BY group whose likelihood cannot start (a mean squared error beyond
// 1e16) ends its model with the note and the ERROR, and shows nothing as an
// estimate; the next group is fitted as if alone.
TEST_F(GarchFitTest, FailedGroupThenFittedGroup) {
  const SimulatedSeries series = Simulate();
  {
    std::ofstream out(directory_ / "d.csv");
    out << "g,r,x\n";
    for (int t = 0; t < 60; ++t) out << "1," << testing_support::ExactNumber(1e10 * series.y[t]) << ",0\n";
    for (std::size_t t = 0; t < series.y.size(); ++t) {
      out << "2," << testing_support::ExactNumber(series.y[t]) << ","
          << testing_support::ExactNumber(series.x[t]) << "\n";
    }
  }
  const nuvhost::StepRecord& step = Run(
      "proc kestrel data=d optimizer=nlp; by g; model r = / garch=(q=1,p=1); run;");
  EXPECT_EQ(step.completion, 1012);
  int not_estimated = 0;
  for (const nuvhost::LogEntry& entry : step.log) {
    if (entry.group == 328 && entry.number == 104) ++not_estimated;
  }
  EXPECT_EQ(not_estimated, 1);
  std::vector<std::string> notes;
  std::size_t final_estimates = 0, statuses = 0;
  for (const auto& item : step.output->items()) {
    const bool final_model = std::find(item.path.begin(), item.path.end(), "FinalModel") != item.path.end();
    if (!final_model) continue;
    ASSERT_FALSE(item.by.empty());
    const bool first_group = item.by[0].number == 1;
    if (item.name == "ParameterEstimates") {
      EXPECT_FALSE(first_group);
      ++final_estimates;
    }
    if (item.name == "ConvergenceStatus") {
      EXPECT_FALSE(first_group);
      ++statuses;
    }
    if (item.kind == nuvhost::OutputKind::Note && first_group) notes.push_back(item.title.text);
  }
  EXPECT_EQ(final_estimates, 1u);
  EXPECT_EQ(statuses, 1u);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_NE(notes[0].find("exceeds 1e16"), std::string::npos) << notes[0];
  EXPECT_NE(notes[1].find("could not be estimated"), std::string::npos) << notes[1];
}

// ITPRINT: the columns of the history. A model whose statement gives
// STARTUP= shows the recursion's two start-up values after the parameters,
// each row's values at that row's parameters: under STARTUP=MSE and
// NELSONCAO s0 (the preliminary fit's mean squared error) and
// (omega + s0 alpha) / (1 - beta); under INITTWO the two INITIAL= values
// after the parameters. Without STARTUP= there are no such columns.
// HalfStep is 0 on every row (the optimiser's line search halves no step).
class GarchHistoryTest : public GarchFitTest {
 protected:
  const nuvhost::OutputItem* History(const std::string& statement) {
    const nuvhost::StepRecord& step = Run("proc kestrel data=d optimizer=nlp;\n" + statement + "\nrun;\n");
    std::string log;
    for (const auto& entry : step.log) log += entry.text + "\n";
    EXPECT_EQ(step.completion, 0) << log;
    const nuvhost::OutputItem* history = FinalItem(step, "IterHistory");
    EXPECT_NE(history, nullptr) << log;
    return history;
  }
  static std::vector<std::string> Columns(const nuvhost::OutputItem& table) {
    std::vector<std::string> names;
    for (const auto& column : table.columns) names.push_back(column.name);
    return names;
  }
};

TEST_F(GarchHistoryTest, StartupMseShowsTheStartUpValuesOfEveryRow) {
  const SimulatedSeries series = Simulate();
  WriteData(series);
  const nuvhost::OutputItem* history = History("model r = / garch=(q=1,p=1,startup=mse) itprint;");
  ASSERT_NE(history, nullptr);
  ASSERT_EQ(Columns(*history), (std::vector<std::string>{"Iter", "Objective", "HalfStep", "Intercept",
                                                         "ARCH0", "ARCH1", "GARCH1", "PRE_E2", "PRE_HT"}));
  const double s0 = PreliminaryMse(series, false, false);
  ASSERT_GE(history->rows.size(), 3u);
  for (std::size_t i = 0; i < history->rows.size(); ++i) {
    const auto& row = history->rows[i];
    EXPECT_EQ(row[2].integer, 0) << i;
    const double omega = row[4].number, alpha = row[5].number, beta = row[6].number;
    EXPECT_NEAR(row[7].number, s0, 1e-12 * s0) << i;
    const double h0 = (omega + s0 * alpha) / (1 - beta);
    EXPECT_NEAR(row[8].number, h0, 1e-10 * h0) << i;
  }
}

TEST_F(GarchHistoryTest, InitTwoShowsTheGivenStartUpValues) {
  WriteData(Simulate());
  const nuvhost::OutputItem* history = History(
      "model r = / garch=(q=1,p=1,startup=inittwo) initial=(0.5 0.2 0.1 0.8 0.7 0.9) itprint;");
  ASSERT_NE(history, nullptr);
  const std::vector<std::string> columns = Columns(*history);
  ASSERT_EQ(columns.size(), 9u);
  EXPECT_EQ(columns[7], "PRE_E2");
  EXPECT_EQ(columns[8], "PRE_HT");
  for (const auto& row : history->rows) {
    EXPECT_EQ(row[7].number, 0.7);
    EXPECT_EQ(row[8].number, 0.9);
  }
}

TEST_F(GarchHistoryTest, WithoutStartupThereAreNoStartUpColumns) {
  WriteData(Simulate());
  for (const char* statement :
       {"model r = / garch=(q=1,p=1) itprint;",
        // INITIAL= holds no start-up value: the option is dropped (328/114).
        "model r = / garch=(q=1,p=1,startup=inittwo) initial=(0.5 0.2 0.1 0.8) itprint;"}) {
    SCOPED_TRACE(statement);
    const nuvhost::OutputItem* history = History(statement);
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(Columns(*history), (std::vector<std::string>{"Iter", "Objective", "HalfStep", "Intercept",
                                                           "ARCH0", "ARCH1", "GARCH1"}));
    for (const auto& row : history->rows) EXPECT_EQ(row[2].integer, 0);
  }
}

// The fit summary's tests after a GARCH fit run on the fitted model's
// standardized innovations e / sqrt(h): the runs test of the series equals
// the one of the oracle's e and h at the printed estimates.
class GarchResidualSeriesTest : public GarchFitTest {};

TEST_F(GarchResidualSeriesTest, RunsTestReadsTheStandardizedInnovations) {
  const SimulatedSeries series = Simulate();
  WriteData(series);
  const nuvhost::StepRecord& step = Run(
      "proc kestrel data=d optimizer=nlp;\n"
      "model r = x / nlag=1 garch=(q=1,p=1) runs=(z=sr) converge=1e-12;\nrun;\n");
  ASSERT_EQ(step.completion, 0);
  const nuvhost::OutputItem* table = FinalItem(step, "ParameterEstimates");
  const nuvhost::OutputItem* runs = FinalItem(step, "RunsTest");
  ASSERT_NE(table, nullptr);
  ASSERT_NE(runs, nullptr);
  std::vector<double> theta;
  for (const auto& row : table->rows) theta.push_back(row[Column(*table, "Estimate")].number);
  GarchCase c = Case("Ar1Garch", "");
  c.with_x = c.ar1 = true;
  const garch_likelihood::Model m = ModelAt(c, theta, PreliminaryMse(series, true, true));
  const garch_likelihood::Data data = OracleRowsOf(series, true);
  const garch_likelihood::Answer a = garch_likelihood::Evaluate(m, data);
  ASSERT_TRUE(a.ok);
  std::vector<double> z;
  for (std::size_t t = 0; t < a.e.size(); ++t) {
    if (!std::isnan(a.e[t])) z.push_back(a.e[t] / std::sqrt(a.h[t]));
  }
  EXPECT_NEAR(runs->rows[0][Column(*runs, "Stat")].number, independence_oracle::RunsZ(z), 1e-10);
}

const GarchCase kGarchFitCases[] = {
    {.name = "Garch11", .statement = "model r = / garch=(q=1,p=1) converge=1e-12;"},
    {.name = "Ar1GarchT",
     .statement = "model r = x / nlag=1 garch=(q=1,p=1) dist=t converge=1e-12;",
     .with_x = true,
     .ar1 = true,
     .student = true},
    {.name = "Egarch",
     .statement = "model r = / garch=(q=1,p=1,type=egarch) converge=1e-12;",
     .kind = garch_likelihood::Kind::kEgarch,
     .feasible = Feasible::kNone},
    {.name = "Tgarch",
     .statement = "model r = / garch=(q=1,p=1,type=tgarch) converge=1e-12;",
     .kind = garch_likelihood::Kind::kTgarch,
     .feasible = Feasible::kThreshold},
    {.name = "Pgarch",
     .statement = "model r = / garch=(q=1,p=1,type=pgarch) converge=1e-12;",
     .kind = garch_likelihood::Kind::kPgarch,
     .feasible = Feasible::kPower},
    {.name = "Qgarch",
     .statement = "model r = / garch=(q=1,p=1,type=qgarch) converge=1e-12;",
     .kind = garch_likelihood::Kind::kQgarch,
     .feasible = Feasible::kNonnegative},
    {.name = "Integrated",
     .statement = "model r = / garch=(q=1,p=1,type=integ) converge=1e-12;",
     .start = garch_likelihood::Start::kPlain,
     .feasible = Feasible::kIntegrated},
    {.name = "ArchInMeanLog",
     .statement = "model r = / garch=(q=2,p=1,mean=log) converge=1e-12 maxiter=500;",
     .arch_lags = {1, 2},
     .in_mean = true,
     .mean_form = 1},
    {.name = "SubsetArchLags",
     .statement = "model r = / garch=(q=(1,3),p=1) converge=1e-12;",
     .arch_lags = {1, 3}},
    {.name = "QuasiLikelihoodCovariance",
     .statement = "model r = / garch=(q=1,p=1) covest=qml converge=1e-12;"},
};

INSTANTIATE_TEST_SUITE_P(Models, GarchFitTest, ::testing::ValuesIn(kGarchFitCases),
                         [](const ::testing::TestParamInfo<GarchCase>& param) { return param.param.name; });

}  // namespace
