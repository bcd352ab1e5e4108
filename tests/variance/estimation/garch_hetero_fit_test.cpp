// GARCH(1,1) models with a HETERO term in the variance through the host,
// on the module's own optimiser (OPTIMIZER=NLP) and on the default engine:
// the tables show the HET1 row with a standard error, the estimates are a
// maximum of the test's own likelihood (tests/variance/garch_oracle.h,
// written from the model's definition), OUTEST and OUTPUT follow the model
// at the estimates, and the tests after the fit read its standardized
// innovations.
//
// The model: y_t = b0 + b1 x_t + e_t, h_t = c_t + alpha e_(t-1)^2 + beta
// h_(t-1), c_t = omega + eta w_t. A missing w_t is replaced by the mean of
// w over the rows of the least-squares fit (x and y present) whose w is
// present; the data hold a row with a missing y and a large w, which that
// mean must leave out. The pre-sample variance is the least-squares fit's
// mean squared error, computed here (NELSONCAO: h_0 = (omega + s0 alpha) /
// (1 - beta), e_0^2 = s0).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/outputs/outest_fixture.h"
#include "tests/support/independence_oracles.h"
#include "tests/support/no_better_point_nearby.h"
#include "tests/support/program_fixture.h"
#include "tests/variance/garch_oracle.h"

namespace garch_hetero_fit_test {
namespace {

namespace go = kestrel::garch_oracle;
using testing_support::ExactNumber;

constexpr int kHeteroRows = 400;
constexpr int kLogLikelihoodLabel = 226;            // the fit summary's label (catalogue group 0)
constexpr double kSmallest = 1.053671212772351e-8;  // the smallest ARCH0
constexpr int kMissingResponseRow = 200;
const int kMissingHeteroRows[] = {5, 100, 250, 251};

struct HeteroSeries {
  std::vector<double> x, y, w;  // NaN for a missing value
};

HeteroSeries SimulateHeteroSeries() {
  std::mt19937_64 engine(3911);
  const auto uniform = [&engine] { return (static_cast<double>(engine() >> 11) + 0.5) * 0x1p-53; };
  const auto normal = [&uniform] {
    return std::sqrt(-2 * std::log(uniform())) * std::cos(2 * std::numbers::pi * uniform());
  };
  HeteroSeries s;
  double h = 1, e = 0;
  for (int t = 0; t < kHeteroRows; ++t) {
    const double w = std::fabs(std::sin(0.04 * t));
    h = 0.1 + 0.8 * w + 0.1 * e * e + 0.6 * h;
    e = std::sqrt(h) * normal();
    const double x = normal();
    s.x.push_back(x);
    s.y.push_back(0.5 + 0.3 * x + e);
    s.w.push_back(w);
  }
  s.y[kMissingResponseRow] = std::nan("");
  s.w[kMissingResponseRow] = 50.0;  // outside the least-squares rows
  for (const int t : kMissingHeteroRows) s.w[static_cast<std::size_t>(t)] = std::nan("");
  return s;
}

// The least-squares fit's mean squared error (rows with x and y) and the
// mean of w over those rows where w is present.
struct LeastSquaresRows {
  double mse = 0;
  double w_mean = 0;
};

LeastSquaresRows FitLeastSquares(const HeteroSeries& s) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, w_sum = 0, w_count = 0;
  for (std::size_t t = 0; t < s.y.size(); ++t) {
    if (std::isnan(s.y[t]) || std::isnan(s.x[t])) continue;
    n += 1;
    sx += s.x[t];
    sy += s.y[t];
    sxx += s.x[t] * s.x[t];
    sxy += s.x[t] * s.y[t];
    if (!std::isnan(s.w[t])) {
      w_sum += s.w[t];
      w_count += 1;
    }
  }
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  const double intercept = (sy - slope * sx) / n;
  double sse = 0;
  for (std::size_t t = 0; t < s.y.size(); ++t) {
    if (std::isnan(s.y[t]) || std::isnan(s.x[t])) continue;
    const double r = s.y[t] - intercept - slope * s.x[t];
    sse += r * r;
  }
  return {sse / (n - 2), w_sum / w_count};
}

// The mean squared error of the fit of y on x alone (NOINT).
double FitThroughOrigin(const HeteroSeries& s) {
  double n = 0, sxx = 0, sxy = 0;
  for (std::size_t t = 0; t < s.y.size(); ++t) {
    if (std::isnan(s.y[t]) || std::isnan(s.x[t])) continue;
    n += 1;
    sxx += s.x[t] * s.x[t];
    sxy += s.x[t] * s.y[t];
  }
  const double slope = sxy / sxx;
  double sse = 0;
  for (std::size_t t = 0; t < s.y.size(); ++t) {
    if (std::isnan(s.y[t]) || std::isnan(s.x[t])) continue;
    const double r = s.y[t] - slope * s.x[t];
    sse += r * r;
  }
  return sse / (n - 1);
}

// The oracle's model at (b0, b1, omega, alpha, beta, eta).
go::Model HeteroModelAt(const std::vector<double>& p, const LeastSquaresRows& ls) {
  go::Model m;
  m.kind = go::Kind::kGarch;
  m.start = go::Start::kNelsonCao;
  m.arch_lags = {1};
  m.garch_lags = {1};
  m.b = {p[0], p[1]};
  m.omega = p[2];
  m.alpha = {p[3]};
  m.beta = {p[4]};
  m.eta = {p[5]};
  m.hetero_means = {ls.w_mean};
  m.s0 = ls.mse;
  return m;
}

go::Data OracleData(const HeteroSeries& s) {
  go::Data d;
  for (std::size_t t = 0; t < s.y.size(); ++t) {
    d.x.push_back({1.0, s.x[t]});
    d.y.push_back(s.y[t]);
    d.z.push_back({s.w[t]});
  }
  return d;
}

// NELSONCAO GARCH(1,1) with COEF=NONNEG: omega >= eps, alpha >= 0,
// 0 <= beta <= 1 - eps, eta >= 0.
bool Feasible(const std::vector<double>& p) {
  return p[2] >= kSmallest && p[3] >= 0 && p[4] >= 0 && p[4] <= 1 - kSmallest && p[5] >= 0;
}

// No parameter's gradient is away from zero (or, at a bound, points into
// the feasible set), and no feasible point close by is better: along each
// axis and 50 random directions. The parameters in `held` are held by an
// equation and stay where they are.
void ExpectFeasibleMaximum(const std::vector<double>& theta,
                           const std::function<double(const std::vector<double>&, bool&)>& log_likelihood,
                           const std::vector<std::size_t>& held) {
  const auto is_held = [&held](std::size_t j) {
    return std::find(held.begin(), held.end(), j) != held.end();
  };
  bool ok = false;
  const double best = log_likelihood(theta, ok);
  ASSERT_TRUE(ok);
  const double scale = std::max(1.0, std::fabs(best));
  for (std::size_t j = 0; j < theta.size(); ++j) {
    if (is_held(j)) continue;
    const testing_support::AxisSteps a = testing_support::StepsAlongAxis(log_likelihood, theta, j);
    const double weight = std::max(1.0, std::fabs(theta[j]));
    if (a.up_feasible && a.down_feasible) {
      EXPECT_LE(std::fabs(a.up - a.down) / (2 * a.step) * weight, 1e-5 * scale) << "parameter " << j;
    } else if (a.up_feasible) {
      EXPECT_LE((a.up - best) / a.step * weight, 1e-5 * scale) << "parameter " << j << " at its lower bound";
    }
  }
  std::mt19937_64 directions(39);
  std::normal_distribution<double> draw(0.0, 1.0);
  const int axes = static_cast<int>(theta.size());
  for (int k = 0; k < 50 + axes; ++k) {
    std::vector<double> d(theta.size(), 0.0);
    for (std::size_t j = 0; j < d.size(); ++j) {
      if (is_held(j)) continue;
      const double size = 1e-3 * std::max(1.0, std::fabs(theta[j]));
      d[j] = k < axes ? (static_cast<std::size_t>(k) == j ? size : 0.0) : size * draw(directions);
    }
    for (const double sign : {1.0, -1.0}) {
      std::vector<double> p = theta;
      for (std::size_t j = 0; j < p.size(); ++j) p[j] += sign * d[j];
      bool feasible = false;
      const double f = log_likelihood(p, feasible);
      if (feasible) {
        EXPECT_LE(f, best + 1e-9 * scale) << "direction " << k;
      }
    }
  }
}

struct EngineCase {
  const char* name;
  const char* proc_options;
};

void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }

class GarchHeteroProgram : public testing_support::ProgramTest {
 protected:
  GarchHeteroProgram() : ProgramTest("garch_hetero_fit") {
    series_ = SimulateHeteroSeries();
    std::ofstream csv(directory_ / "d.csv");
    csv << "y,x,w\n";
    const auto cell = [](double v) { return std::isnan(v) ? std::string() : ExactNumber(v); };
    for (std::size_t t = 0; t < series_.y.size(); ++t)
      csv << cell(series_.y[t]) << ',' << cell(series_.x[t]) << ',' << cell(series_.w[t]) << '\n';
  }

  outest_test::ReadBack Read(const std::string& name) const {
    const std::vector<std::string> lines = testing_support::ReadLines(directory_ / (name + ".csv"));
    EXPECT_FALSE(lines.empty()) << "no data set " << name;
    return outest_test::ReadBack(lines);
  }

  HeteroSeries series_;
};

class GarchHeteroFit : public GarchHeteroProgram, public ::testing::WithParamInterface<EngineCase> {};

TEST_P(GarchHeteroFit, MaximisesTheLikelihoodAndWritesItsRows) {
  const EngineCase& c = GetParam();
  const nuvhost::StepRecord& step = Run(std::string("proc kestrel data=d outest=est covout ") +
                                        c.proc_options +
                                        ";\n model y = x / garch=(q=1,p=1) converge=1e-10 maxiter=500;\n"
                                        " hetero w;\n output out=fit cev=cev cpev=cpev p=p;\nrun;\n");
  std::string log;
  for (const auto& entry : step.log) log += entry.text + "\n";
  // CONVERGE=1e-10 may ask the engine for more than rounding allows: a
  // questionable end keeps the estimates (checked below by optimality) and
  // ends the step with 4.
  const bool questionable = log.find("is questionable") != std::string::npos;
  ASSERT_EQ(step.completion, questionable ? 4 : 0) << log;
  EXPECT_EQ(log.find("not available yet"), std::string::npos) << log;

  // The parameter estimates: the HETERO coefficient is HET1, after the
  // variance parameters, with a standard error.
  const nuvhost::OutputItem* table = FinalItem(step, "ParameterEstimates");
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rows.size(), 6u);
  EXPECT_EQ(table->rows[5][Column(*table, "Variable")].text, "HET1");
  std::vector<double> theta;
  for (const auto& row : table->rows) {
    theta.push_back(row[Column(*table, "Estimate")].number);
    EXPECT_EQ(row[Column(*table, "StdErr")].kind, nuvhost::CellKind::Number);
  }
  EXPECT_GT(theta[5], 0.1) << "the variance depends on w";

  // A maximum of the test's likelihood.
  const LeastSquaresRows ls = FitLeastSquares(series_);
  const go::Data data = OracleData(series_);
  const auto log_likelihood = [&](const std::vector<double>& p, bool& ok) {
    ok = Feasible(p);
    if (!ok) return 0.0;
    const go::Answer a = go::Evaluate(HeteroModelAt(p, ls), data);
    ok = a.ok && std::isfinite(a.ll);
    return a.ll;
  };
  bool ok = false;
  const double best = log_likelihood(theta, ok);
  ASSERT_TRUE(ok);
  const double scale = std::max(1.0, std::fabs(best));
  ExpectFeasibleMaximum(theta, log_likelihood, {});
  // Replacing the missing w by the mean over every present w (the row
  // without a response included) is another likelihood.
  LeastSquaresRows all_rows = ls;
  double sum = 0, count = 0;
  for (const double w : series_.w) {
    if (std::isnan(w)) continue;
    sum += w;
    count += 1;
  }
  all_rows.w_mean = sum / count;
  const go::Answer other = go::Evaluate(HeteroModelAt(theta, all_rows), data);
  ASSERT_TRUE(other.ok);
  EXPECT_GT(std::fabs(other.ll - best), 1e-3);

  // OUTEST: the PARM row holds the estimates with _HET_1, the COV rows are
  // named HET1 for it.
  const outest_test::ReadBack est = Read("est");
  ASSERT_EQ(est.rows.size(), 7u);
  const char* columns[] = {"Intercept", "x", "_AH_0", "_AH_1", "_GH_1", "_HET_1"};
  for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(est.Number(0, columns[j]), theta[j]) << columns[j];
  EXPECT_NEAR(est.Number(0, "_LIKLHD_"), best, 1e-9 * scale);
  EXPECT_EQ(est.Text(6, "_NAME_"), "HET1");
  EXPECT_GT(est.Number(6, "_HET_1"), 0.0);

  // OUTPUT: the conditional variance of every row is the oracle's at the
  // estimates, on the rows with a missing w too.
  const go::Answer path = go::Evaluate(HeteroModelAt(theta, ls), data);
  const outest_test::ReadBack fit = Read("fit");
  ASSERT_EQ(fit.rows.size(), series_.y.size());
  for (std::size_t t = 0; t < series_.y.size(); ++t) {
    SCOPED_TRACE(t);
    EXPECT_NEAR(fit.Number(t, "cev"), path.h[t], 1e-9 * path.h[t]);
    EXPECT_NEAR(fit.Number(t, "cpev"), path.h[t], 1e-9 * path.h[t]);
  }
}

// The runs test after the fit reads the standardized innovations e / sqrt(h)
// of the fitted model, HETERO term and replaced values included; under
// NOINT the rows hold the intercept's place, which the recursion must not
// take for a HETERO value.
TEST_F(GarchHeteroFit, RunsTestReadsTheStandardizedInnovations) {
  for (const bool noint : {false, true}) {
    SCOPED_TRACE(noint ? "NOINT" : "intercept");
    const nuvhost::StepRecord& step = Run(std::string("proc kestrel data=d optimizer=nlp;\n model y = x / ") +
                                          (noint ? "noint " : "") +
                                          "garch=(q=1,p=1) runs=(z=sr) converge=1e-10;\n hetero w;\nrun;\n");
    ASSERT_EQ(step.completion, 0);
    const nuvhost::OutputItem* table = FinalItem(step, "ParameterEstimates");
    const nuvhost::OutputItem* runs = FinalItem(step, "RunsTest");
    ASSERT_NE(table, nullptr);
    ASSERT_NE(runs, nullptr);
    std::vector<double> theta;
    if (noint) theta.push_back(0.0);  // the oracle's intercept, held at 0
    for (const auto& row : table->rows) theta.push_back(row[Column(*table, "Estimate")].number);
    ASSERT_EQ(theta.size(), 6u);
    LeastSquaresRows ls = FitLeastSquares(series_);
    if (noint) ls.mse = FitThroughOrigin(series_);
    const go::Answer a = go::Evaluate(HeteroModelAt(theta, ls), OracleData(series_));
    ASSERT_TRUE(a.ok);
    std::vector<double> z;
    for (std::size_t t = 0; t < a.e.size(); ++t) {
      if (!std::isnan(a.e[t])) z.push_back(a.e[t] / std::sqrt(a.h[t]));
    }
    EXPECT_NEAR(runs->rows[0][Column(*runs, "Stat")].number, independence_oracle::RunsZ(z), 1e-10);
  }
}

// TEST after the fit on the default engine: Wald, LR and LM of a
// hypothesis on the regression coefficient, with and without NOINT (the
// hypothesis rows hold the model's regression parameters only).
TEST_F(GarchHeteroFit, TestAfterTheFitGivesLikelihoodRatioAndMultiplierStatistics) {
  for (const bool noint : {false, true}) {
    SCOPED_TRACE(noint ? "NOINT" : "intercept");
    const nuvhost::StepRecord& step = Run(std::string("proc kestrel data=d;\n model y = x / ") +
                                          (noint ? "noint " : "") +
                                          "garch=(q=1,p=1) converge=1e-10;\n hetero w;\n"
                                          " test x = 0.25 / all;\nrun;\n");
    std::string log;
    for (const auto& entry : step.log) log += entry.text + "\n";
    // CONVERGE=1e-10 may ask the engine for more than rounding allows: a
    // questionable end keeps the estimates and ends the step with 4.
    const bool questionable = log.find("is questionable") != std::string::npos;
    ASSERT_EQ(step.completion, questionable ? 4 : 0) << log;
    EXPECT_EQ(log.find("does not hold"), std::string::npos) << log;
    const nuvhost::OutputItem* results = FinalItem(step, "TestResults");
    ASSERT_NE(results, nullptr);
    const std::size_t type = Column(*results, "Type");
    const std::size_t statistic = Column(*results, "Statistic");
    int present = 0;
    for (const auto& row : results->rows) {
      if (row[type].text != "LR" && row[type].text != "LM") continue;
      EXPECT_EQ(row[statistic].kind, nuvhost::CellKind::Number) << row[type].text;
      if (row[statistic].kind == nuvhost::CellKind::Number) {
        EXPECT_GT(row[statistic].number, 0.0);
      }
      ++present;
    }
    EXPECT_EQ(present, 2);
  }
}

// HETERO values the variance constant (ARCH0) leaves no coefficient of
// their own: a constant column, a linear combination of the constant and an
// earlier value, and the last level of a CLASS variable (its levels' design
// columns sum to 1). Each is held at 0 with the warning naming it, shown
// with DF 0 and no standard error, and the other parameters are a maximum
// of the test's likelihood with that coefficient at 0; the other levels of
// the CLASS variable are HETERO terms of their own.
struct HeldValueCase {
  const char* name;
  const char* class_statement;  // before the MODEL statement
  const char* hetero_statement;
  const char* proc_options;
  // The HETERO values of a row from (w, the CLASS level); NaN for missing.
  std::vector<double> (*values)(double w, int level);
  const char* held_name;
  std::size_t held;  // index among the values
  // The CLASS variable has no level on some rows (column cm): the model
  // leaves those observations out of least squares and out of the
  // likelihood (a gap of the recursion); the variance recursion still
  // reads their HETERO values: w as it is, and the level columns as the
  // design writes a missing level, all 0 (the c_t of the last level, whose
  // coefficient is held at 0), not a missing value replaced by its mean.
  bool missing_levels = false;
};

void PrintTo(const HeldValueCase& c, std::ostream* os) { *os << c.name; }

constexpr int kLevels = 3;
int LevelOf(std::size_t t) { return static_cast<int>((t * 7) % kLevels); }
bool LevelMissing(std::size_t t) { return t % 37 == 5; }

std::vector<double> WithConstant(double w, int) { return {w, 3.0}; }
std::vector<double> WithCollinear(double w, int) { return {w, 2.0 - 3.0 * w}; }
// A level of -1 is a missing one: every level column 0.
std::vector<double> WithLevels(double w, int level) {
  return {w, level == 0 ? 1.0 : 0.0, level == 1 ? 1.0 : 0.0, level == 2 ? 1.0 : 0.0};
}

class GarchHeldHeteroValues : public GarchHeteroProgram, public ::testing::WithParamInterface<HeldValueCase> {
 protected:
  GarchHeldHeteroValues() {
    std::ofstream csv(directory_ / "dc.csv");
    csv << "y,x,w,c,ww,cl,cm\n";
    const auto cell = [](double v) { return std::isnan(v) ? std::string() : ExactNumber(v); };
    for (std::size_t t = 0; t < series_.y.size(); ++t) {
      const double w = series_.w[t];
      csv << cell(series_.y[t]) << ',' << cell(series_.x[t]) << ',' << cell(w) << ",3," << cell(2.0 - 3.0 * w)
          << ",l" << LevelOf(t) << ',' << (LevelMissing(t) ? "" : "l" + std::to_string(LevelOf(t))) << '\n';
    }
  }
};

TEST_P(GarchHeldHeteroValues, HoldsTheValueAtZeroAndMaximisesTheRest) {
  const HeldValueCase& c = GetParam();
  const nuvhost::StepRecord& step = Run(std::string("proc kestrel data=dc ") + c.proc_options + ";\n" +
                                        c.class_statement +
                                        " model y = x / garch=(q=1,p=1) converge=1e-10 maxiter=500;\n " +
                                        c.hetero_statement + "\n test x = 0.25 / all;\nrun;\n");
  std::string log;
  int held_messages = 0;
  for (const auto& entry : step.log) {
    log += entry.text + "\n";
    if (entry.group == 328 && entry.number == 220) {
      ++held_messages;
      EXPECT_EQ(entry.level, nuvhost::LogLevel::Warning);
      EXPECT_NE(entry.text.find(std::string(" ") + c.held_name + " "), std::string::npos) << entry.text;
    }
  }
  // A questionable end (CONVERGE=1e-10) keeps the estimates and ends with 4.
  const bool questionable = log.find("is questionable") != std::string::npos;
  ASSERT_EQ(step.completion, questionable ? 4 : 0) << log;
  EXPECT_EQ(held_messages, 1) << log;

  // The values of each row as the recursion reads them: a missing w (and
  // what is computed from it) replaced by its mean over the least-squares
  // rows with every value present.
  std::vector<std::vector<double>> z;
  HeteroSeries series = series_;
  for (std::size_t t = 0; t < series.y.size(); ++t) {
    const bool gap = c.missing_levels && LevelMissing(t);
    if (gap) series.y[t] = std::nan("");
    z.push_back(c.values(series.w[t], gap ? -1 : LevelOf(t)));
  }
  const std::size_t k = z.front().size();
  std::vector<double> means(k, 0.0);
  double count = 0;
  for (std::size_t t = 0; t < z.size(); ++t) {
    if (std::isnan(series.y[t]) || std::isnan(series.x[t]) ||
        std::any_of(z[t].begin(), z[t].end(), [](double v) { return std::isnan(v); }))
      continue;
    for (std::size_t j = 0; j < k; ++j) means[j] += z[t][j];
    count += 1;
  }
  for (double& mean : means) mean /= count;

  const nuvhost::OutputItem* table = FinalItem(step, "ParameterEstimates");
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rows.size(), 5 + k);
  std::vector<double> theta;
  for (const auto& row : table->rows) theta.push_back(row[Column(*table, "Estimate")].number);
  const std::size_t held = 5 + c.held;
  const auto& held_row = table->rows[held];
  EXPECT_EQ(held_row[Column(*table, "Variable")].text, "HET" + std::to_string(c.held + 1));
  EXPECT_EQ(theta[held], 0.0);
  const nuvhost::OutputCell& df = held_row[Column(*table, "DF")];
  EXPECT_EQ(df.kind == nuvhost::CellKind::Integer ? static_cast<double>(df.integer) : df.number, 0.0);
  EXPECT_NE(held_row[Column(*table, "StdErr")].kind, nuvhost::CellKind::Number);
  for (std::size_t j = 0; j < held; ++j) {
    EXPECT_EQ(table->rows[j][Column(*table, "StdErr")].kind, nuvhost::CellKind::Number) << j;
  }

  const LeastSquaresRows ls = FitLeastSquares(series);
  go::Data data = OracleData(series);
  data.z = z;
  const auto log_likelihood = [&](const std::vector<double>& p, bool& ok) {
    ok = p[2] >= kSmallest && p[3] >= 0 && p[4] >= 0 && p[4] <= 1 - kSmallest &&
         std::all_of(p.begin() + 5, p.end(), [](double eta) { return eta >= 0; });
    if (!ok) return 0.0;
    go::Model m = HeteroModelAt(p, ls);
    m.eta.assign(p.begin() + 5, p.end());
    m.hetero_means = means;
    const go::Answer a = go::Evaluate(m, data);
    ok = a.ok && std::isfinite(a.ll);
    return a.ll;
  };
  // On the default engine TEST refits the model under the hypothesis, the
  // held value held there too: LR and LM are computed.
  if (std::string(c.proc_options).empty()) {
    const nuvhost::OutputItem* results = FinalItem(step, "TestResults");
    ASSERT_NE(results, nullptr);
    int present = 0;
    for (const auto& row : results->rows) {
      const std::string& type = row[Column(*results, "Type")].text;
      if (type != "LR" && type != "LM") continue;
      const nuvhost::OutputCell& statistic = row[Column(*results, "Statistic")];
      EXPECT_EQ(statistic.kind, nuvhost::CellKind::Number) << type;
      EXPECT_GE(statistic.number, 0.0) << type;
      ++present;
    }
    EXPECT_EQ(present, 2);
  }

  // The printed log-likelihood is the test's at the estimates.
  const nuvhost::OutputItem* summary = FinalItem(step, "FitSummary");
  ASSERT_NE(summary, nullptr);
  const nuvhost::FactoidEntry* printed = Entry(*summary, kLogLikelihoodLabel);
  ASSERT_NE(printed, nullptr);
  bool ok = false;
  const double best = log_likelihood(theta, ok);
  ASSERT_TRUE(ok);
  EXPECT_NEAR(printed->value.number, best, 1e-9 * std::fabs(best));
  ExpectFeasibleMaximum(theta, log_likelihood, {held});
}

const HeldValueCase kHeldValueCases[] = {
    {"ConstantOwnOptimiser", "", "hetero w c;", "optimizer=nlp", WithConstant, "c", 1},
    {"ConstantDefaultEngine", "", "hetero w c;", "", WithConstant, "c", 1},
    {"CollinearOwnOptimiser", "", "hetero w ww;", "optimizer=nlp", WithCollinear, "ww", 1},
    {"CollinearDefaultEngine", "", "hetero w ww;", "", WithCollinear, "ww", 1},
    {"ClassLevelsOwnOptimiser", " class cl;\n", "hetero w cl;", "optimizer=nlp", WithLevels, "cl_l2", 3},
    {"ClassLevelsDefaultEngine", " class cl;\n", "hetero w cl;", "", WithLevels, "cl_l2", 3},
    {"ClassWithMissingLevelsOwnOptimiser", " class cm;\n", "hetero w cm;", "optimizer=nlp", WithLevels,
     "cm_l2", 3, true},
    {"ClassWithMissingLevelsDefaultEngine", " class cm;\n", "hetero w cm;", "", WithLevels, "cm_l2", 3, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, GarchHeldHeteroValues, ::testing::ValuesIn(kHeldValueCases),
                         [](const ::testing::TestParamInfo<HeldValueCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

const EngineCase kEngineCases[] = {
    {"OwnOptimiser", "optimizer=nlp"},
    {"DefaultEngine", ""},
};

std::string EngineCaseName(const ::testing::TestParamInfo<EngineCase>& param_info) {
  return param_info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Engines, GarchHeteroFit, ::testing::ValuesIn(kEngineCases), EngineCaseName);

}  // namespace
}  // namespace garch_hetero_fit_test
