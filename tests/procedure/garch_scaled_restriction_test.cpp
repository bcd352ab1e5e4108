// A RESTRICT statement multiplied through by a number is the same
// restriction: a GARCH(1,1) fit under `restrict s*x1 = s*x2;` must end at
// the estimates of the fit under `restrict x1 = x2;` (and at its
// log-likelihood) on the module's own optimiser.
// With s = 1e-20 the own optimiser once stopped one iteration after GARCH1
// reached its bound 0, short of the maximum, because its tolerances took
// the row in its own units.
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
                                           ScaleCase{"OwnOptimiserTimes1e_8", "1e-8", "optimizer=nlp"}),
                         [](const ::testing::TestParamInfo<ScaleCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace garch_scaled_restriction_test
