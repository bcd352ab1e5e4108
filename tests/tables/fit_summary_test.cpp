// The fit summary written through the real output service: its template
// choice, its two entry forms, and the JSON fields it leaves.
#include <gtest/gtest.h>

#include <boost/math/distributions/chi_squared.hpp>
#include <cmath>
#include <string>
#include <vector>

#include "host/core/catalogue.h"
#include "tables/fit_statistics.h"
#include "tables/fit_summary.h"
#include "tests/tables/tables_fixture.h"

namespace kestrel::tables_test {
namespace {

// Gives each test the same fit statistics, so that the expected entries can be worked out by hand.
// A test sets its report options on top of them and then writes one summary.
class FitSummaryTest : public TablesTest {
 protected:
  void SetUp() override {
    TablesTest::SetUp();
    FitStatistics& fit = run().fitted_model.statistics;
    fit.sse = 12.5;
    fit.observations = 20;
    fit.observations_used = 20;
    fit.parameter_count = 3;
    // 20 observations less 3 parameters.
    fit.error_df = 17;
    fit.sst = 40;
    fit.response_tss = 40;
    fit.model_column_count = 4;
    fit.mae = 0.61;
    fit.mape = 7.25;
    fit.log_likelihood = -25.5;
    fit.skewness = 0.4;
    fit.kurtosis = 3.9;
    fit.unconditional_variance = 0.77;
    // Comes last because it derives the MSE, R-squares and criteria from the fields set above.
    // Statistics that a test stores afterwards are not overwritten.
    ComputeFitStatistics(run().fitted_model.statistics, fit.sse);
  }

  // Expects exactly one summary, so a test reports once before calling this.
  const nuvhost::OutputItem& Summary() {
    const auto found = Named("FitSummary");
    EXPECT_EQ(found.size(), 1u);
    return *found.at(0);
  }
  // Keeps the order of writing. Comparing the whole list therefore checks which entries are
  // present, which are absent and where each one stands.
  static std::vector<int> LabelNumbers(const nuvhost::OutputItem& item) {
    std::vector<int> numbers;
    for (const auto& entry : item.entries) numbers.push_back(entry.label.number);
    return numbers;
  }
  // Finds the first entry with this label number. An unknown number fails the test and falls back
  // to the first entry, so the caller still gets a valid reference.
  static const nuvhost::FactoidEntry& Entry(const nuvhost::OutputItem& item, int number) {
    for (const auto& entry : item.entries) {
      if (entry.label.number == number) return entry;
    }
    ADD_FAILURE() << "no entry " << number;
    return item.entries.at(0);
  }
};

struct TemplateCase {
  bool center, noint;
  const char* path;
};

// Test listings show the case by what it is about, not by its bytes.
void PrintTo(const TemplateCase& test_case, std::ostream* out) { *out << test_case.path; }

// The fixture is already a test class, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class FitSummaryTemplates : public FitSummaryTest, public ::testing::WithParamInterface<TemplateCase> {};

TEST_P(FitSummaryTemplates, TemplateFollowsCenterThenNoint) {
  run().report.center = GetParam().center;
  run().report.noint = GetParam().noint;
  ReportFitSummary(run(), EstimationTitle::kOrdinaryLeastSquares);
  EXPECT_EQ(Summary().template_path, GetParam().path);
  EXPECT_EQ(Summary().kind, nuvhost::OutputKind::Factoid);
}

// CENTER is decided first: with it on, both NOINT settings give the same template. NOINT makes a
// difference only while CENTER is off.
INSTANTIATE_TEST_SUITE_P(Cases, FitSummaryTemplates,
                         ::testing::Values(TemplateCase{false, false, "fyn.kestrel.FitSummary"},
                                           TemplateCase{false, true, "fyn.kestrel.SummaryNoIntercept"},
                                           TemplateCase{true, true, "fyn.kestrel.SummaryDepVarCen"},
                                           TemplateCase{true, false, "fyn.kestrel.SummaryDepVarCen"}));

TEST_F(FitSummaryTest, OlsFormBHasEveryEntryButTheRegressionRSquare) {
  ReportFitSummary(run(), EstimationTitle::kOrdinaryLeastSquares);
  const auto& item = Summary();
  EXPECT_EQ(item.heading.group, 0);
  EXPECT_EQ(item.heading.number, 23);
  EXPECT_EQ(item.label.group, 328);
  EXPECT_EQ(item.label.number, 607);
  // This is the order of writing, not numeric order: SBC (222) precedes AIC (223), and the
  // corrected AIC (2231) follows directly. Entry 224, the regression R-square, is absent on the
  // first fit.
  EXPECT_EQ(LabelNumbers(item), (std::vector<int>{46, 47, 48, 221, 222, 223, 2231, 2232, 2211, 2212, 225}));

  const FitStatistics& fit = run().fitted_model.statistics;
  EXPECT_EQ(Entry(item, 46).value.number, 12.5);
  EXPECT_EQ(Entry(item, 47).value.kind, nuvhost::CellKind::Integer);
  EXPECT_EQ(Entry(item, 47).value.integer, 17);
  EXPECT_DOUBLE_EQ(Entry(item, 48).value.number, 12.5 / 17);
  EXPECT_DOUBLE_EQ(Entry(item, 221).value.number, std::sqrt(12.5 / 17));
  // Minus twice the log-likelihood with n = 20. AIC adds 2 * 3 = 6 to it, SBC adds 3 log 20.
  const double log_l = 20 * (std::log(12.5 / 20) + 1 + std::log(2 * M_PI));
  EXPECT_NEAR(Entry(item, 223).value.number, log_l + 6, 1e-12);
  EXPECT_NEAR(Entry(item, 222).value.number, log_l + 3 * std::log(20.0), 1e-12);
  // The correction is 2 * 3 * 4 / (20 - 3 - 1) = 1.5 on top of the AIC.
  EXPECT_NEAR(Entry(item, 2231).value.number, log_l + 6 + 2.0 * 3 * 4 / 16, 1e-12);
  EXPECT_NEAR(Entry(item, 2232).value.number, fit.hqc, 0);
  EXPECT_EQ(Entry(item, 2211).value.number, 0.61);
  EXPECT_EQ(Entry(item, 2212).value.number, 7.25);
  EXPECT_DOUBLE_EQ(Entry(item, 225).value.number, 1 - 12.5 / 40);
  EXPECT_EQ(Entry(item, 225).decimals, 4);
  EXPECT_EQ(Entry(item, 48).decimals, 98);
  EXPECT_EQ(Entry(item, 46).decimals, 99);
  EXPECT_EQ(Entry(item, 221).column, 2);
  // The report sets this flag itself, and it is what makes the next summary count as a later fit.
  EXPECT_TRUE(run().report.ols_summary_written);
}

TEST_F(FitSummaryTest, LaterFitAddsRegressionRSquareAndOptionsAddTheirEntries) {
  // Puts the run in the state after a first summary without writing one, so Summary() still finds
  // a single item.
  run().report.ols_summary_written = true;
  run().report.nohqc = true;
  run().report.ursq = true;  // first fit only: not written here
  run().report.loglikl = true;
  run().fitted_model.statistics.durbin_watson = {1.875};
  run().durbin_watson_order = 1;
  ReportFitSummary(run(), EstimationTitle::kMaximumLikelihood);
  const auto& item = Summary();
  // Compared with the first fit, NOHQC removes 2232 and the regression R-square 224 appears before
  // 225. The log-likelihood, the number of observations and the Durbin-Watson statistic follow the
  // R-squares.
  EXPECT_EQ(LabelNumbers(item),
            (std::vector<int>{46, 47, 48, 221, 222, 223, 2231, 2211, 2212, 224, 225, 226, 123, 82}));
  EXPECT_DOUBLE_EQ(Entry(item, 224).value.number, 1 - 12.5 / 40);
  EXPECT_EQ(Entry(item, 226).value.number, -25.5);
  EXPECT_EQ(Entry(item, 123).value.integer, 20);
  EXPECT_EQ(Entry(item, 82).value.number, 1.875);
}

// Entries 305 and 306 come after the total R-square. The log-likelihood, 226, stays out although
// it is forced, because the run is still in its OLS stage.
TEST_F(FitSummaryTest, UncenteredRSquareOnTheFirstFitAndLogLikelihoodHiddenWhileForcedInOls) {
  run().report.ursq = true;
  run().report.loglik_forced = true;
  run().report.ols_stage = true;
  run().fitted_model.statistics.uncentered_rsquare = 0.95;
  run().fitted_model.statistics.uncorrected_tss = 250;
  ReportFitSummary(run(), EstimationTitle::kOrdinaryLeastSquares);
  const auto numbers = LabelNumbers(Summary());
  EXPECT_EQ(numbers, (std::vector<int>{46, 47, 48, 221, 222, 223, 2231, 2232, 2211, 2212, 225, 305, 306}));
}

TEST_F(FitSummaryTest, SummaryOnlyStopsAfterTheRSquares) {
  run().report.summary_only = true;
  run().report.loglikl = true;
  ReportFitSummary(run(), EstimationTitle::kMaximumLikelihood);
  // The log-likelihood would come after 225, so ending there shows that LOGLIKL has no effect on a
  // short summary.
  EXPECT_EQ(LabelNumbers(Summary()).back(), 225);
  EXPECT_FALSE(run().report.ols_summary_written);
}

// A GARCH fit has its own layout: the error degrees of freedom (47) and Root MSE (221) give way to
// the number of observations (123) and the unconditional variance (124), and the normality
// statistic with its p-value closes the list.
TEST_F(FitSummaryTest, GarchLaterFitUsesFormAWithNormalityTest) {
  run().report.ols_summary_written = true;
  run().report.has_garch = true;
  ReportFitSummary(run(), EstimationTitle::kUnconditionalLeastSquares);
  const auto& item = Summary();
  EXPECT_EQ(LabelNumbers(item),
            (std::vector<int>{46, 123, 48, 124, 226, 225, 222, 223, 2231, 2232, 2211, 2212, 112, 205}));
  EXPECT_EQ(Entry(item, 124).value.number, 0.77);
  // The Jarque-Bera form, with the kurtosis taken as its excess over 3: 3.9 - 3 = 0.9. The value
  // is 20 * (0.02667 + 0.03375), about 1.208.
  const double jb = 20 * (0.4 * 0.4 / 6 + 0.9 * 0.9 / 24);
  EXPECT_NEAR(Entry(item, 112).value.number, jb, 1e-14);
  const boost::math::chi_squared chi2(2);
  // The upper tail of a chi-square with 2 degrees of freedom, about 0.546 here. The tolerance is
  // wider than for the statistic itself.
  EXPECT_NEAR(Entry(item, 205).value.number, boost::math::cdf(boost::math::complement(chi2, jb)), 1e-7);
  EXPECT_EQ(Entry(item, 205).format, "PVALUE6.");
}

TEST_F(FitSummaryTest, HeteroLaterFitShowsRootMseAndTheLagrangeTest) {
  run().report.ols_summary_written = true;
  run().report.hetero_only = true;
  run().report.hetero_lagrange_test = true;
  run().fitted_model.statistics.hetero_statistic = 3.2;
  run().fitted_model.statistics.hetero_pvalue = 0.2;
  ReportFitSummary(run(), EstimationTitle::kUnconditionalLeastSquares);
  const auto& item = Summary();
  EXPECT_EQ(Entry(item, 221).value.number, std::sqrt(12.5 / 17));
  // The p-value of the Lagrange test closes the summary. It has the same label number, 205, as the
  // normality p-value, so the position is checked as well as the number.
  EXPECT_EQ(item.entries.back().label.number, 205);
  EXPECT_EQ(item.entries.back().column, 1);
  EXPECT_EQ(Entry(item, 204).value.number, 3.2);
}

// The exact tail at 0 is 1, but 0.9999 is returned. At 1e6 the tail exp(-500000) underflows to 0,
// and the floor of 1e-8 is returned in its place. A missing skewness makes the statistic missing,
// and the p-value with it.
TEST(NormalityPValue, ZeroGivesPointNineNineNineNineAndHugeIsFloored) {
  EXPECT_EQ(NormalityPValue(0), 0.9999);
  EXPECT_EQ(NormalityPValue(1e6), 1e-8);
  EXPECT_TRUE(nuv::IsMissing(NormalityPValue(NormalityStatistic(10, nuv::kOrdinaryMissing, 3))));
}

TEST_F(FitSummaryTest, JsonCarriesTheFactoidAndItsCatalogueLabels) {
  ReportFitSummary(run(), EstimationTitle::kOrdinaryLeastSquares);
  const JsonValue json = Json();
  const JsonValue& object = json["steps"][0]["objects"][0];
  EXPECT_EQ(object["kind"].string, "factoid");
  EXPECT_EQ(object["name"].string, "FitSummary");
  EXPECT_EQ(object["template"].string, "fyn.kestrel.FitSummary");
  EXPECT_EQ(object["heading"].string, "Ordinary Least Squares Estimates");
  // Compared with the catalogue's own text for the label, so the wording is not repeated here.
  EXPECT_EQ(object["label"].string, nuvhost::FormatMessageNoArgs(328, 607));
  // A JSON row holds the label as group/number, then its text, then the value. Rows follow the
  // order of the entries, so row 3 is entry 221, Root MSE.
  EXPECT_EQ(object["rows"][0][0].string, "0/46");
  EXPECT_EQ(object["rows"][0][1].string, "SSE");
  EXPECT_EQ(object["rows"][0][2].number, 12.5);
  EXPECT_EQ(object["rows"][3][1].string, "Root MSE");
}

}  // namespace
}  // namespace kestrel::tables_test
