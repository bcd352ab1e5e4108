// The rule that finds rows on a kink of a GARCH-family likelihood
// (variance/likelihood_kinks.h): which variances have a kink, and when a
// row's innovation lies within the reach of the difference Hessian's steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

#include "variance/likelihood_kinks.h"
#include "variance/parameter_layout.h"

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
