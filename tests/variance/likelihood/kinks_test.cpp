// Kinks of the variance recursions: where the likelihood has no second
// derivative, how far a step reaches across one, and the warning the fit
// gives when its Hessian crosses one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/program_fixture.h"
#include "variance/likelihood_kinks.h"
#include "variance/parameter_layout.h"

// The rule that finds rows on a kink of a GARCH-family likelihood
// (variance/likelihood_kinks.h): which variances have a kink, and when a
// row's innovation lies within the reach of the difference Hessian's steps.
namespace kestrel::variance {
namespace {

struct KinkTypeCase {
  const char* name;
  VarianceModelType type;
  std::vector<double> alpha;  // ARCH coefficients of lags 2 and 5
  double lambda;
  bool kinked;
  std::int32_t first_lag;  // when kinked
  KinkUse use = KinkUse::kHessian;
};

void PrintTo(const KinkTypeCase& c, std::ostream* out) { *out << c.name; }

class VarianceKinkTypes : public testing::TestWithParam<KinkTypeCase> {};

TEST_P(VarianceKinkTypes, KinkedWhereTheVarianceHasNoSecondDerivativeAtZero) {
  const KinkTypeCase& c = GetParam();
  const std::vector<std::int32_t> lags = {2, 5};
  VarianceModelSettings s;
  s.type = c.type;
  s.arch_lags = lags;
  VarianceParameters p;
  p.alpha = c.alpha;
  p.lambda = c.lambda;
  std::int32_t first = -1;
  EXPECT_EQ(VarianceHasKink(s, p, c.use, first), c.kinked);
  if (c.kinked) {
    EXPECT_EQ(first, c.first_lag);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Types, VarianceKinkTypes,
    testing::Values(
        KinkTypeCase{"Egarch", VarianceModelType::kEgarch, {0.3, 0.1}, 1.0, true, 2},
        KinkTypeCase{"EgarchFirstArchAtZero", VarianceModelType::kEgarch, {0.0, 0.1}, 1.0, true, 5},
        KinkTypeCase{"EgarchWithoutArchTerms", VarianceModelType::kEgarch, {0.0, 0.0}, 1.0, false, 0},
        KinkTypeCase{"PgarchPowerBelowOne", VarianceModelType::kPgarch, {0.3, 0.1}, 0.5, true, 2},
        KinkTypeCase{"PgarchPowerOne", VarianceModelType::kPgarch, {0.3, 0.1}, 1.0, false, 0},
        // The outer product reads only the scores: 2 lambda |e|^(2 lambda - 1)
        // jumps at 0 for lambda = 0.5 and is unbounded below it.
        KinkTypeCase{
            "PgarchScoresPowerHalf", VarianceModelType::kPgarch, {0.3, 0.1}, 0.5, true, 2, KinkUse::kScores},
        KinkTypeCase{"PgarchScoresPowerBelowHalf",
                     VarianceModelType::kPgarch,
                     {0.0, 0.1},
                     0.3,
                     true,
                     5,
                     KinkUse::kScores},
        KinkTypeCase{"PgarchScoresPowerAboveHalf",
                     VarianceModelType::kPgarch,
                     {0.3, 0.1},
                     0.51,
                     false,
                     0,
                     KinkUse::kScores},
        KinkTypeCase{"EgarchScores", VarianceModelType::kEgarch, {0.3, 0.1}, 1.0, true, 2, KinkUse::kScores},
        KinkTypeCase{"GarchScores", VarianceModelType::kGarch, {0.3, 0.1}, 1.0, false, 0, KinkUse::kScores},
        KinkTypeCase{"Garch", VarianceModelType::kGarch, {0.3, 0.1}, 1.0, false, 0},
        KinkTypeCase{"Tgarch", VarianceModelType::kTgarch, {0.3, 0.1}, 1.0, false, 0},
        KinkTypeCase{"Qgarch", VarianceModelType::kQgarch, {0.3, 0.1}, 1.0, false, 0}),
    [](const testing::TestParamInfo<KinkTypeCase>& case_info) { return std::string(case_info.param.name); });

// The difference Hessian's step for a parameter at 1 and at 1000.
const double kUnitStep = std::cbrt(std::numeric_limits<double>::epsilon());

TEST(InnovationOnKink, TheReachIsTheLargestStepTimesItsDerivative) {
  const std::vector<double> steps = {kUnitStep, 1000 * kUnitStep};
  // de/dx: -1 for the intercept, -0.002 for a regressor in thousands.
  const std::vector<double> de = {-1.0, -0.002};
  const double reach = 2 * kUnitStep;  // the regressor's: 1000 h x 0.002
  EXPECT_TRUE(InnovationOnKink(0.0, de, steps));
  EXPECT_TRUE(InnovationOnKink(-1.1e-11, de, steps));
  EXPECT_TRUE(InnovationOnKink(0.99 * reach, de, steps));
  EXPECT_TRUE(InnovationOnKink(-0.99 * reach, de, steps));
  EXPECT_FALSE(InnovationOnKink(1.01 * reach, de, steps));
  // Nothing moves the innovation: it is data, and no kink of the likelihood.
  EXPECT_FALSE(InnovationOnKink(0.0, std::vector<double>{0.0, 0.0}, steps));
}

TEST(InnovationOnKink, ReadsTheSameInAnyUnits) {
  // y and x in units a million times larger: e, de/db for the intercept
  // and the steps scale together.
  const double c = 1e6;
  const std::vector<double> steps = {c * kUnitStep, kUnitStep};
  const std::vector<double> de = {-1.0, -c};
  EXPECT_TRUE(InnovationOnKink(c * 0.5 * kUnitStep, de, steps));
  EXPECT_FALSE(InnovationOnKink(c * 1.5 * kUnitStep, de, steps));
}

TEST(RecordKinkRow, KeepsTheRowsInOrderAndTheMovedParametersOnce) {
  KinkSearch search;
  RecordKinkRow(12, 1e-12, std::vector<double>{-1.0, 0.0, 0.0, 0.4}, search);
  RecordKinkRow(40, -3e-12, std::vector<double>{-1.0, -2.5, 0.0, 0.0}, search);
  ASSERT_EQ(search.found.rows.size(), 2u);
  EXPECT_EQ(search.found.rows[0].row, 12);
  EXPECT_EQ(search.found.rows[1].innovation, -3e-12);
  EXPECT_EQ(search.found.parameters, (std::vector<int>{0, 1, 3}));
  EXPECT_FALSE(search.found.Empty());
}

}  // namespace
}  // namespace kestrel::variance

// Warning 328/8188: the estimates of an EGARCH or PGARCH fit sit on a kink
// of the likelihood, where the Hessian's differences cross a zero residual,
// and the standard errors of the parameters that move that residual are not
// valid; 328/8382: the same for the outer-product covariance of a PGARCH
// fit with LAMBDA <= 0.5, whose scores break at a zero residual. The
// system's own check (variance/likelihood_kinks.h).
//
// tests/procedure/data/egarch_intercept_on_data_value.csv: 300 rows of y
// whose EGARCH(1,1) fit of an intercept alone ends with the intercept on
// the response of observation 271, 0.07554712817919615 (its residual about
// 1e-11 on the default path): the intercept's standard error there is 0.0038 (t 19.85) where
// least squares gives 0.062 (t 0.58), the curvature being the kink's. It
// was printed without a word. tests/procedure/data/egarch_kink_300.csv is
// a fit of r on x that ends on a kink on both paths.
namespace {

constexpr int kKinkWarningGroup = 328;
constexpr int kKinkWarningNumber = 8188;
constexpr int kScoreKinkWarningNumber = 8382;

struct KinkCase {
  const char* name;
  const char* data;          // a file of tests/procedure/data, without .csv
  const char* proc_options;  // after DATA=
  const char* model;         // the MODEL statement, without MODEL and ';'
  const char* named;         // the parameters the warning names; "" for no warning
  int observation = 0;       // the observation it names (0: not checked), a response of a column y
  // 8188 for the Hessian's kink, 8382 for the outer product's (its scores).
  int number = kKinkWarningNumber;
};

void PrintTo(const KinkCase& c, std::ostream* out) { *out << c.name; }

class LikelihoodKinkWarning : public testing_support::ProgramTest,
                              public testing::WithParamInterface<KinkCase> {
 protected:
  LikelihoodKinkWarning() : ProgramTest("likelihood_kink_warning") {}

  void CopyData(const std::string& name) {
    std::filesystem::copy_file(
        std::filesystem::path(KESTREL_SOURCE_DIR) / "tests/procedure/data" / (name + ".csv"),
        directory_ / (name + ".csv"));
  }

  // The responses of a one-column data set (header y).
  static std::vector<double> Responses(const std::string& name) {
    std::ifstream in(std::filesystem::path(KESTREL_SOURCE_DIR) / "tests/procedure/data" / (name + ".csv"));
    std::string line;
    std::getline(in, line);
    std::vector<double> y;
    while (std::getline(in, line)) y.push_back(std::stod(line));
    return y;
  }
};

TEST_P(LikelihoodKinkWarning, WarnsWhereTheHessianCrossesAKinkAndNamesTheParameters) {
  const KinkCase& c = GetParam();
  CopyData(c.data);
  const nuvhost::StepRecord& step = Run(std::string("proc kestrel data=") + c.data + c.proc_options +
                                        "; model " + c.model + "; run;");
  std::vector<std::string> warnings;
  for (const auto& entry : step.log) {
    if (entry.group == kKinkWarningGroup && entry.number == c.number) {
      EXPECT_EQ(entry.level, nuvhost::LogLevel::Warning);
      warnings.push_back(entry.text);
    }
  }
  const std::string named = c.named;
  if (named.empty()) {
    EXPECT_TRUE(warnings.empty()) << Log(step);
    return;
  }
  ASSERT_EQ(warnings.size(), 1u) << Log(step);
  EXPECT_NE(warnings[0].find("The standard errors of " + named + ", and"), std::string::npos) << warnings[0];
  if (c.observation == 0) return;
  EXPECT_NE(warnings[0].find("(that of observation " + std::to_string(c.observation) + " is"),
            std::string::npos)
      << warnings[0];
  // The check's rule, from the data and the estimate: the intercept's
  // difference step, eps^(1/3) max(|b|, 1), reaches the residual.
  const std::vector<double> estimates = FinalEstimates(step);
  ASSERT_FALSE(estimates.empty());
  const double b = estimates[0];
  const double residual = Responses(c.data)[static_cast<std::size_t>(c.observation - 1)] - b;
  EXPECT_LE(std::fabs(residual),
            std::cbrt(std::numeric_limits<double>::epsilon()) * std::max(std::fabs(b), 1.0));
}

INSTANTIATE_TEST_SUITE_P(
    Fits, LikelihoodKinkWarning,
    testing::Values(
        KinkCase{"EgarchInterceptOnADataValueDefaultEngine", "egarch_intercept_on_data_value", "",
                 "y = / garch=(q=1,p=1,type=egarch)", "Intercept", 271},
        KinkCase{"EgarchInterceptOnADataValueOwnOptimizer", "egarch_intercept_on_data_value",
                 " optimizer=nlp", "y = / garch=(q=1,p=1,type=egarch)", "Intercept", 271},
        KinkCase{"EgarchRegressionOnAKinkNamesEveryCoefficient", "egarch_kink_300", " optimizer=nlp",
                 "r = x / garch=(q=1,p=1,type=egarch)", "Intercept, x", 0},
        KinkCase{"EgarchStartOnADataValue", "egarch_intercept_on_data_value", " optimizer=nlp",
                 "y = / garch=(q=1,p=1,type=egarch) maxiter=0 initial=(0.07554712817919615 0 0.3 0.8 -0.5)",
                 "Intercept", 271},
        KinkCase{"EgarchWithoutItsArchTermHasNoKink", "egarch_intercept_on_data_value", " optimizer=nlp",
                 "y = / garch=(q=1,p=1,type=egarch) maxiter=0 initial=(0.07554712817919615 0 0 0.8 -0.5)", "",
                 0},
        KinkCase{"PgarchPowerBelowOneWithTheHessian", "egarch_intercept_on_data_value", " optimizer=nlp",
                 "y = / garch=(q=1,p=1,type=pgarch) covest=hessian maxiter=0 "
                 "initial=(0.07554712817919615 0.2 0.1 0.2 0.7 0.5)",
                 "Intercept", 271},
        KinkCase{"PgarchPowerAboveOneIsSmoothEnough", "egarch_intercept_on_data_value", " optimizer=nlp",
                 "y = / garch=(q=1,p=1,type=pgarch) covest=hessian maxiter=0 "
                 "initial=(0.07554712817919615 0.2 0.1 0.2 0.7 1.5)",
                 "", 0},
        KinkCase{
            "PgarchOuterProductTakesNoHessian", "egarch_intercept_on_data_value", " optimizer=nlp",
            "y = / garch=(q=1,p=1,type=pgarch) maxiter=0 initial=(0.07554712817919615 0.2 0.1 0.2 0.7 0.5)",
            "", 0},
        // The outer product (the default COVEST=) takes only the scores,
        // whose term 2 lambda |e|^(2 lambda - 1) jumps at e = 0 for
        // lambda = 0.5 and is unbounded below it.
        KinkCase{
            "PgarchHalfPowerOuterProductScoresBreak", "egarch_intercept_on_data_value", " optimizer=nlp",
            "y = / garch=(q=1,p=1,type=pgarch) maxiter=0 initial=(0.07554712817919615 0.2 0.1 0.2 0.7 0.5)",
            "Intercept", 271, kScoreKinkWarningNumber},
        KinkCase{"PgarchSmallPowerOuterProductScoresBreak", "egarch_intercept_on_data_value",
                 " optimizer=nlp",
                 "y = / garch=(q=1,p=1,type=pgarch) covest=op maxiter=0 "
                 "initial=(0.07554712817919615 0.2 0.1 0.2 0.7 0.3)",
                 "Intercept", 271, kScoreKinkWarningNumber},
        KinkCase{
            "PgarchSmallPowerOuterProductDefaultEngine", "egarch_intercept_on_data_value", "",
            "y = / garch=(q=1,p=1,type=pgarch) maxiter=0 initial=(0.07554712817919615 0.2 0.1 0.2 0.7 0.3)",
            "Intercept", 271, kScoreKinkWarningNumber},
        KinkCase{
            "PgarchPowerAboveHalfOuterProductScoresHold", "egarch_intercept_on_data_value", " optimizer=nlp",
            "y = / garch=(q=1,p=1,type=pgarch) maxiter=0 initial=(0.07554712817919615 0.2 0.1 0.2 0.7 0.75)",
            "", 0, kScoreKinkWarningNumber},
        KinkCase{"PgarchSmallPowerWithTheHessianKeepsTheHessianWarning", "egarch_intercept_on_data_value",
                 " optimizer=nlp",
                 "y = / garch=(q=1,p=1,type=pgarch) covest=hessian maxiter=0 "
                 "initial=(0.07554712817919615 0.2 0.1 0.2 0.7 0.3)",
                 "", 0, kScoreKinkWarningNumber},
        KinkCase{"GarchHasNoKink", "egarch_intercept_on_data_value", " optimizer=nlp",
                 "y = / garch=(q=1,p=1) maxiter=0 initial=(0.07554712817919615 0.2 0.1 0.7)", "", 0}),
    [](const testing::TestParamInfo<KinkCase>& case_info) { return std::string(case_info.param.name); });

}  // namespace
