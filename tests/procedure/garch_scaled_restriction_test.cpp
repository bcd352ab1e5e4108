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
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/program_fixture.h"

namespace garch_scaled_restriction_test {
namespace {

struct Estimates {
  std::vector<std::string> names;
  std::vector<double> values;
  double log_likelihood = std::nan("");
};

struct ScaleCase {
  const char* name;
  const char* scale;      // as the program writes it
  const char* optimizer;  // the PROC option, or empty for the default path
};

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

class GarchScaledRestriction : public testing_support::ProgramTest,
                               public ::testing::WithParamInterface<ScaleCase> {
 protected:
  GarchScaledRestriction() : ProgramTest("garch_scaled_restriction") {
    std::filesystem::copy_file(
        std::filesystem::path(KESTREL_SOURCE_DIR) / "tests/procedure/data/garch_two_regressors_400.csv",
        directory_ / "gsim.csv", std::filesystem::copy_options::overwrite_existing);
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
}

INSTANTIATE_TEST_SUITE_P(Scales, GarchScaledRestriction,
                         ::testing::Values(ScaleCase{"OwnOptimiserTimes1e20", "1e20", "optimizer=nlp"},
                                           ScaleCase{"OwnOptimiserTimes1e_20", "1e-20", "optimizer=nlp"},
                                           ScaleCase{"OwnOptimiserTimes1e8", "1e8", "optimizer=nlp"},
                                           ScaleCase{"OwnOptimiserTimes1e_8", "1e-8", "optimizer=nlp"},
                                           ScaleCase{"DefaultPathTimes1e20", "1e20", ""},
                                           ScaleCase{"DefaultPathTimes1e_20", "1e-20", ""},
                                           ScaleCase{"DefaultPathTimes1e8", "1e8", ""},
                                           ScaleCase{"DefaultPathTimes1e_8", "1e-8", ""}),
                         [](const ::testing::TestParamInfo<ScaleCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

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
    std::filesystem::copy_file(
        std::filesystem::path(KESTREL_SOURCE_DIR) / "tests/procedure/data/garch_two_regressors_400.csv",
        directory_ / "gsim.csv", std::filesystem::copy_options::overwrite_existing);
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
    const nuvhost::StepRecord& step = Run(
        "proc kestrel data=gsim;\n   model y = x1 x2 / garch=(q=1,p=1);\n"
        "   restrict " +
        scale + "*x1 = " + scale +
        "*x2;\n"
        "   nloptions pshort;\nrun;\n");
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
