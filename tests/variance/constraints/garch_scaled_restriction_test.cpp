// A RESTRICT statement multiplied through by a number is the same
// restriction: a GARCH(1,1) fit under `restrict s*x1 = s*x2;` must end at
// the estimates of the fit under `restrict x1 = x2;` (and at its
// log-likelihood), on the module's own optimiser and on the default path.
// With s = 1e-20 the own optimiser once stopped one iteration after GARCH1
// reached its bound 0, short of the maximum, because its tolerances took
// the row in its own units; the default path's engine ended away from the
// maximum at s = 1e-8 and 1e-20 (x1 0.484943 against 0.4849656) for the
// same reason.
//
// What the engine shows of the restriction stays in the row as written:
// the NLOPTIONS tables list the row with its own coefficients, and the
// multiplier of s x row is the multiplier of the row divided by s. The
// final model's estimates table has no Restrict row on either path (only
// the least-squares stage before it shows one, from its own solve), so the
// engine's tables are where the fit's multiplier is seen.
//
// Data: tests/procedure/data/garch_two_regressors_400.csv, 400 rows of
// y = 1 + 0.5 x1 + 0.5 x2 + u, x1 and x2 standard normal, u GARCH(1,1)
// with omega 0.1, alpha 0.1, beta 0.8 and normal shocks (Python's random
// with seed 12345, the first 50 rows of the recursion dropped).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/no_better_point_nearby.h"
#include "tests/support/program_fixture.h"
#include "tests/variance/garch_oracle.h"

namespace garch_scaled_restriction_test {
namespace {

namespace oracle = kestrel::garch_oracle;

constexpr const char* kDataFile = "tests/procedure/data/garch_two_regressors_400.csv";

// The data set's columns t, x1, x2, y as the oracle takes them: per row the
// regression columns (1, x1, x2) and the response.
oracle::Data ReadData() {
  oracle::Data data;
  std::ifstream in(std::filesystem::path(KESTREL_SOURCE_DIR) / kDataFile);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string t, x1, x2, y;
    std::getline(fields, t, ',');
    std::getline(fields, x1, ',');
    std::getline(fields, x2, ',');
    std::getline(fields, y, ',');
    data.x.push_back({1.0, std::stod(x1), std::stod(x2)});
    data.y.push_back(std::stod(y));
    data.z.emplace_back();
  }
  return data;
}

// The pre-sample variance of the likelihood: the mean squared error of the
// least-squares fit under x1 = x2 (y on 1 and x1 + x2, two parameters), as
// the preliminary least-squares stage of the step fits it.
double RestrictedMse(const oracle::Data& d) {
  const double n = static_cast<double>(d.y.size());
  double mean_z = 0, mean_y = 0;
  for (std::size_t t = 0; t < d.y.size(); ++t) {
    mean_z += (d.x[t][1] + d.x[t][2]) / n;
    mean_y += d.y[t] / n;
  }
  double szz = 0, szy = 0;
  for (std::size_t t = 0; t < d.y.size(); ++t) {
    const double z = d.x[t][1] + d.x[t][2] - mean_z;
    szz += z * z;
    szy += z * (d.y[t] - mean_y);
  }
  const double slope = szy / szz;
  const double intercept = mean_y - slope * mean_z;
  double sse = 0;
  for (std::size_t t = 0; t < d.y.size(); ++t) {
    const double r = d.y[t] - intercept - slope * (d.x[t][1] + d.x[t][2]);
    sse += r * r;
  }
  return sse / (n - 2);
}

struct Estimates {
  std::vector<std::string> names;
  std::vector<double> values;
  double log_likelihood = std::nan("");
};

struct ScaleCase {
  const char* name;
  const char* scale;      // as the program writes it
  const char* optimizer;  // the PROC option, or empty for the default path
  // The fit is checked at the likelihood's maximum too. Not on the own
  // optimiser: on this data set it ends below the maximum in every unit
  // (log L -589.3502 against -589.3493, a gradient of 0.3), written as 1
  // as well, which is a fault of its stopping, not of the row's units.
  bool at_maximum;
};

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

class GarchScaledRestriction : public testing_support::ProgramTest,
                               public ::testing::WithParamInterface<ScaleCase> {
 protected:
  GarchScaledRestriction() : ProgramTest("garch_scaled_restriction") {
    std::filesystem::copy_file(std::filesystem::path(KESTREL_SOURCE_DIR) / kDataFile, directory_ / "gsim.csv",
                               std::filesystem::copy_options::overwrite_existing);
  }

  Estimates Fit(const std::string& scale, const std::string& optimizer) {
    const nuvhost::StepRecord& step = Run("proc kestrel data=gsim " + optimizer +
                                          ";\n   model y = x1 x2 / garch=(q=1,p=1);\n   restrict " + scale +
                                          "*x1 = " + scale + "*x2;\nrun;\n");
    Estimates found;
    found.log_likelihood = LogLikelihood(step);
    const nuvhost::OutputItem* table = FinalItem(step, "ParameterEstimates");
    if (table == nullptr) {
      ADD_FAILURE() << "no final parameter estimates\n" << Log(step);
      return found;
    }
    const std::size_t variable = Column(*table, "Variable");
    const std::size_t estimate = Column(*table, "Estimate");
    for (const auto& row : table->rows) {
      found.names.push_back(row[variable].text);
      found.values.push_back(row[estimate].number);
    }
    return found;
  }
};

// The scaled fit is a maximum of the GARCH(1,1) likelihood (written in
// tests/variance/garch_oracle.h from its definition, the NELSONCAO start)
// under x1 = x2: its log-likelihood is the oracle's at the estimates, the
// gradient along the restriction and along the other parameters vanishes
// to the convergence criterion (GCONV 1e-5, relative), and no feasible
// point nearby with x1 = x2 is higher.
void ExpectMaximumUnderTheRestriction(const Estimates& fit) {
  static const oracle::Data data = ReadData();
  static const double s0 = RestrictedMse(data);
  const auto log_likelihood = [](const std::vector<double>& p, bool& feasible) {
    oracle::Model m;
    m.arch_lags = {1};
    m.garch_lags = {1};
    m.b = {p[0], p[1], p[2]};
    m.omega = p[3];
    m.alpha = {p[4]};
    m.beta = {p[5]};
    m.s0 = s0;
    feasible = m.omega > 0 && m.alpha[0] >= 0 && m.beta[0] >= 0 && m.beta[0] < 1;
    if (!feasible) return 0.0;
    const oracle::Answer a = oracle::Evaluate(m, data);
    feasible = a.ok && std::isfinite(a.ll);
    return a.ll;
  };
  const std::vector<double>& theta = fit.values;
  bool feasible = false;
  const double best = log_likelihood(theta, feasible);
  ASSERT_TRUE(feasible) << "the estimates are not a feasible point of the likelihood";
  const double scale = std::max(1.0, std::fabs(best));
  EXPECT_NEAR(fit.log_likelihood, best, 1e-7 * scale);
  // Directions the restriction leaves free: each other parameter's axis,
  // and x1 and x2 together.
  const auto within_restriction = [](std::vector<double>& d) { d[2] = d[1]; };
  for (const std::size_t j : {0u, 1u, 3u, 4u, 5u}) {
    const double h = 1e-6 * std::max(1e-2, std::fabs(theta[j]));
    std::vector<double> step(theta.size(), 0.0);
    step[j] = h;
    within_restriction(step);
    std::vector<double> up = theta, down = theta;
    for (std::size_t k = 0; k < theta.size(); ++k) {
      up[k] += step[k];
      down[k] -= step[k];
    }
    bool up_ok = false, down_ok = false;
    const double f_up = log_likelihood(up, up_ok);
    const double f_down = log_likelihood(down, down_ok);
    if (!up_ok || !down_ok) continue;  // at a bound: the nearby points below say the rest
    const double slope = (f_up - f_down) / (2 * h);
    EXPECT_LE(std::fabs(slope) * std::max(1.0, std::fabs(theta[j])), 1e-5 * scale) << fit.names[j];
  }
  testing_support::ExpectNoBetterPointNearby(log_likelihood, theta, best, scale, 7, within_restriction);
}

TEST_P(GarchScaledRestriction, ReachesTheUnscaledFit) {
  const ScaleCase& c = GetParam();
  const Estimates unscaled = Fit("1", c.optimizer);
  const Estimates scaled = Fit(c.scale, c.optimizer);
  ASSERT_EQ(unscaled.names.size(), 6u);  // Intercept, x1, x2, ARCH0, ARCH1, GARCH1
  ASSERT_EQ(scaled.names, unscaled.names);
  EXPECT_NEAR(scaled.values[1], scaled.values[2], 1e-12);  // the restriction holds
  for (std::size_t k = 0; k < unscaled.values.size(); ++k) {
    EXPECT_NEAR(scaled.values[k], unscaled.values[k], 1e-6 * std::fabs(unscaled.values[k]))
        << unscaled.names[k];
  }
  EXPECT_NEAR(scaled.log_likelihood, unscaled.log_likelihood, 1e-6 * std::fabs(unscaled.log_likelihood));
  if (c.at_maximum) ExpectMaximumUnderTheRestriction(scaled);
}

INSTANTIATE_TEST_SUITE_P(
    Scales, GarchScaledRestriction,
    ::testing::Values(ScaleCase{"OwnOptimiserTimes1e20", "1e20", "optimizer=nlp", false},
                      ScaleCase{"OwnOptimiserTimes1e_20", "1e-20", "optimizer=nlp", false},
                      ScaleCase{"OwnOptimiserTimes1e8", "1e8", "optimizer=nlp", false},
                      ScaleCase{"OwnOptimiserTimes1e_8", "1e-8", "optimizer=nlp", false},
                      ScaleCase{"DefaultPathTimes1e20", "1e20", "", true},
                      ScaleCase{"DefaultPathTimes1e_20", "1e-20", "", true},
                      ScaleCase{"DefaultPathTimes1e8", "1e8", "", true},
                      ScaleCase{"DefaultPathTimes1e_8", "1e-8", "", true}),
    [](const ::testing::TestParamInfo<ScaleCase>& param_info) { return std::string(param_info.param.name); });

// The engine's tables of one default-path fit (NLOPTIONS PSHORT): the
// multiplier of the restriction's row, the row as the constraint table
// lists it, and the estimates with their gradients.
struct EngineView {
  double multiplier = std::nan("");
  std::string constraint;
  double rhs = std::nan("");
  double residual = std::nan("");
  std::string status;
  std::vector<double> objective_gradient;
  std::vector<double> lagrangian_gradient;
  double objective = std::nan("");
};

struct EngineTableCase {
  const char* name;
  const char* scale;  // as the program writes it
  double value;
  const char* written_row;  // the row as the constraint table lists it
};

void PrintTo(const EngineTableCase& c, std::ostream* os) { *os << c.name; }

class GarchScaledRestrictionTables : public testing_support::ProgramTest,
                                     public ::testing::WithParamInterface<EngineTableCase> {
 protected:
  GarchScaledRestrictionTables() : ProgramTest("garch_scaled_restriction_tables") {
    std::filesystem::copy_file(std::filesystem::path(KESTREL_SOURCE_DIR) / kDataFile, directory_ / "gsim.csv",
                               std::filesystem::copy_options::overwrite_existing);
  }

  static const nuvhost::OutputItem* Only(const nuvhost::StepRecord& step, const std::string& name) {
    const std::vector<const nuvhost::OutputItem*> found = Named(step, name);
    if (found.size() != 1) {
      ADD_FAILURE() << found.size() << " tables " << name << "\n" << Log(step);
      return nullptr;
    }
    return found.front();
  }

  EngineView Fit(const std::string& scale) {
    std::string program = "proc kestrel data=gsim;\n   model y = x1 x2 / garch=(q=1,p=1);\n";
    program += "   restrict " + scale + "*x1 = " + scale + "*x2;\n";
    program += "   nloptions pshort;\nrun;\n";
    const nuvhost::StepRecord& step = Run(program);
    EngineView view;
    view.objective = -LogLikelihood(step);
    if (const nuvhost::OutputItem* lagrange = Only(step, "Lagrange")) {
      EXPECT_EQ(lagrange->rows.size(), 1u);
      for (const auto& row : lagrange->rows) {
        EXPECT_EQ(row[Column(*lagrange, "Constraint")].text, "Linear EC 1");
        view.multiplier = row[Column(*lagrange, "Lagrange")].number;
      }
    }
    if (const nuvhost::OutputItem* rows = Only(step, "LinConSol")) {
      EXPECT_EQ(rows->rows.size(), 1u);
      for (const auto& row : rows->rows) {
        view.constraint = row[Column(*rows, "Constraint")].text;
        view.rhs = row[Column(*rows, "Rhs")].number;
        view.residual = row[Column(*rows, "Residual")].number;
        view.status = row[Column(*rows, "Status")].text;
      }
    }
    if (const nuvhost::OutputItem* estimates = Only(step, "ParameterEstimatesResults")) {
      for (const auto& row : estimates->rows) {
        view.objective_gradient.push_back(row[Column(*estimates, "Gradient")].number);
        view.lagrangian_gradient.push_back(row[Column(*estimates, "GradLag")].number);
      }
    }
    return view;
  }
};

// The row s x1 - s x2 = 0 has the multiplier of x1 - x2 = 0 divided by s,
// and at the maximum the objective's gradient is that multiplier times the
// row as written (its entries for x1 and x2 are +-s times it, the others
// 0): the Lagrangian's gradient vanishes to the convergence criterion
// (GCONV 1e-5, relative to the objective).
TEST_P(GarchScaledRestrictionTables, ShowTheRowAsWritten) {
  const EngineTableCase& c = GetParam();
  const EngineView unscaled = Fit("1");
  const EngineView scaled = Fit(c.scale);
  EXPECT_EQ(unscaled.constraint, "1 * x1 - 1 * x2");
  EXPECT_EQ(scaled.constraint, c.written_row);
  EXPECT_EQ(scaled.rhs, 0.0);
  EXPECT_EQ(scaled.status, "ACT");
  EXPECT_LE(std::fabs(scaled.residual), 1e-12 * c.value);
  EXPECT_NEAR(scaled.multiplier * c.value, unscaled.multiplier, 1e-6 * std::fabs(unscaled.multiplier));
  ASSERT_EQ(scaled.objective_gradient.size(), 6u);  // Intercept, x1, x2, ARCH0, ARCH1, GARCH1
  ASSERT_EQ(scaled.lagrangian_gradient.size(), 6u);
  const double criterion = 1e-5 * std::max(1.0, std::fabs(scaled.objective));
  EXPECT_NEAR(scaled.objective_gradient[1], scaled.multiplier * c.value, criterion);
  EXPECT_NEAR(scaled.objective_gradient[2], -scaled.multiplier * c.value, criterion);
  for (std::size_t k = 0; k < scaled.lagrangian_gradient.size(); ++k)
    EXPECT_LE(std::fabs(scaled.lagrangian_gradient[k]), criterion) << "parameter " << k;
}

INSTANTIATE_TEST_SUITE_P(
    DefaultPathScales, GarchScaledRestrictionTables,
    ::testing::Values(EngineTableCase{"Times1e20", "1e20", 1e20, "1e+20 * x1 - 1e+20 * x2"},
                      EngineTableCase{"Times1e_20", "1e-20", 1e-20, "1e-20 * x1 - 1e-20 * x2"},
                      EngineTableCase{"Times1e8", "1e8", 1e8, "100000000 * x1 - 100000000 * x2"},
                      EngineTableCase{"Times1e_8", "1e-8", 1e-8, "1e-08 * x1 - 1e-08 * x2"}),
    [](const ::testing::TestParamInfo<EngineTableCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace garch_scaled_restriction_test
