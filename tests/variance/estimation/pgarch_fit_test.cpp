// A PGARCH(1,1) whose LAMBDA tends to 0, through the host on both paths:
// the second half of the GARCH example data (examples/data/garch.csv, rows
// 301 to 600) with the response missing on every 37th row from row 302
// (tests/procedure/data/pgarch_vanishing_power.csv). The likelihood has
// cusps wherever a residual is 0 and sharpens them as LAMBDA falls; both
// paths creep along one to the iteration limit or a questionable end.
//
// On the engine, with ARCH0 measured in its unit c^(2 LAMBDA), the run's
// last steps were of 1e-25 until Ipopt's watchdog took a full step on trial
// to an intercept of 8e5, and MAXITER=200 ended the run at that trial point:
// the listing showed it with log L 0, R-square 1 and 0 observations. Each
// path must now show sane estimates, over the 291 rows with a response,
// whose log L is the test's own likelihood there (tests/variance/
// garch_fit_cases.h, written from the model's definition), close to the best
// the test's own maximiser (tests/support/pattern_search.h) finds from them,
// and at least as high as the engine's end when it measured ARCH0 in c^2
// (-357.60821).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/pattern_search.h"
#include "tests/support/program_fixture.h"
#include "tests/variance/garch_fit_cases.h"
#include "variance/garch_model_shape.h"
#include "variance/variance_constraint_set.h"

namespace pgarch_vanishing_power_test {
namespace {

namespace gf = kestrel::garch_fit;

constexpr int kObservationsLabel = 123;  // the fit summary's labels (catalogue group 0)
constexpr int kLogLikelihoodLabel = 226;
constexpr std::int64_t kRowsWithResponse = 291;
// log L where the engine ended with ARCH0 in the fixed unit c^2.
constexpr double kEngineEndInSquaredUnit = -357.60821;
// The test's own maximiser may find this much more from the estimates: the
// runs end on a cusp, short of its tip (by 7e-4 on the engine, 2e-4 on the
// own optimiser).
constexpr double kNearTheMaximum = 5e-3;

std::filesystem::path Fixture() {
  return std::filesystem::path(KESTREL_SOURCE_DIR) / "tests/procedure/data/pgarch_vanishing_power.csv";
}

// The series as the oracle reads it (NaN for a missing response), with the
// least-squares fit over the rows with a response.
gf::FitData OracleSeries() { return gf::FitDataFromDayXrFile(Fixture().string()); }

gf::FitCase PgarchOneOne() {
  gf::FitCase c;
  c.name = "PgarchVanishingPower";
  c.type = kestrel::variance::VarianceModelType::kPgarch;
  return c;
}

struct PathCase {
  const char* name;
  const char* proc_options;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class PgarchVanishingPower : public testing_support::ProgramTest,
                             public ::testing::WithParamInterface<PathCase> {
 protected:
  PgarchVanishingPower() : ProgramTest("pgarch_vanishing_power") {
    std::filesystem::copy_file(Fixture(), directory_ / "g2.csv",
                               std::filesystem::copy_options::overwrite_existing);
  }
};

TEST_P(PgarchVanishingPower, ShowsSaneEstimatesNearTheMaximum) {
  const nuvhost::StepRecord& step = Run(std::string("proc kestrel data=g2 ") + GetParam().proc_options +
                                        ";\n model r = x / garch=(q=1,p=1,type=pgarch);\nrun;\n");
  std::string log;
  for (const auto& entry : step.log) log += entry.text + "\n";
  // Ended short (the limit, or questionable), with its estimates.
  EXPECT_EQ(step.completion, 4) << log;

  const nuvhost::OutputItem* summary = FinalItem(step, "FitSummary");
  ASSERT_NE(summary, nullptr) << log;
  const nuvhost::FactoidEntry* observations = Entry(*summary, kObservationsLabel);
  const nuvhost::FactoidEntry* shown_ll = Entry(*summary, kLogLikelihoodLabel);
  ASSERT_NE(observations, nullptr);
  ASSERT_NE(shown_ll, nullptr);
  EXPECT_EQ(observations->value.integer, kRowsWithResponse);

  const nuvhost::OutputItem* table = FinalItem(step, "ParameterEstimates");
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rows.size(), 7u);
  std::vector<double> theta;
  for (const auto& row : table->rows) theta.push_back(row[Column(*table, "Estimate")].number);
  // Intercept, x, ARCH0, ARCH1, the asymmetry, GARCH1, LAMBDA.
  const gf::FitData d = OracleSeries();
  EXPECT_NEAR(theta[0], d.ols[0], 0.2);
  EXPECT_NEAR(theta[1], d.ols[1], 0.2);
  for (std::size_t j = 2; j < theta.size(); ++j) EXPECT_LT(std::fabs(theta[j]), 10.0) << "parameter " << j;
  EXPECT_GT(theta[2], 0.0);  // ARCH0
  EXPECT_GT(theta[6], 0.0);  // LAMBDA

  const gf::FitCase c = PgarchOneOne();
  const double ll = gf::OracleLogLikelihood(c, d, theta);
  ASSERT_TRUE(std::isfinite(ll));
  EXPECT_NEAR(shown_ll->value.number, ll, 1e-9 * std::fabs(ll));
  EXPECT_GE(ll, kEngineEndInSquaredUnit);

  const kestrel::variance::GarchEstimationRequest request = gf::RequestFor(c, d);
  const kestrel::variance::VarianceModelShape shape = kestrel::variance::ShapeOfSettings(
      request.settings, request.hetero_coefficients, false);
  const kestrel::variance::VarianceConstraintSet set = kestrel::variance::BuildVarianceConstraintSet(shape,
                                                                                                     {});
  const auto value = [&](const std::vector<double>& y) {
    if (!kestrel::variance::InsideVarianceConstraintSet(shape, set, y, 0.0)) return -HUGE_VAL;
    const double v = gf::OracleLogLikelihood(c, d, y);
    return std::isnan(v) ? -HUGE_VAL : v;
  };
  const double best = testing_support::PatternSearchMaximum(value, theta);
  EXPECT_LE(best - ll, kNearTheMaximum) << ll << " -> " << best;
}

INSTANTIATE_TEST_SUITE_P(Paths, PgarchVanishingPower,
                         ::testing::Values(PathCase{"Engine", ""}, PathCase{"OwnOptimiser", "optimizer=nlp"}),
                         [](const ::testing::TestParamInfo<PathCase>& path) {
                           return std::string(path.param.name);
                         });

}  // namespace
}  // namespace pgarch_vanishing_power_test
