// CovB and CorrB after the parameter estimates: MSE times the inverse cross
// products, correlations from it, dropped positions and a missing MSE.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tables/estimate_matrices.h"
#include "tables/fit_statistics.h"
#include "tables/fit_summary.h"
#include "tests/tables/estimates_fixture.h"

namespace kestrel::tables_test {
namespace {

// Each test starts with the least-squares model already fitted and connected, since SetUp runs
// SetUpOls after the base set-up. A test then changes only the flag, status, pivot or MSE it is
// about.
class MatricesTest : public EstimatesTest {
 protected:
  void SetUp() override {
    EstimatesTest::SetUp();
    SetUpOls();
  }
};

TEST_F(MatricesTest, CovarianceAndCorrelationOfAnIndependentFit) {
  run().report.covb = true;
  run().report.corrb = true;
  ReportParameterEstimates(run(), run(), run().fitted_model.statistics, input_);
  ASSERT_EQ(Items().size(), 3u);
  EXPECT_EQ(Items()[0].name, "ParameterEstimates");
  EXPECT_EQ(Items()[1].name, "CovB");
  EXPECT_EQ(Items()[2].name, "CorrB");
  const auto& covb = Items()[1];
  const auto& corrb = Items()[2];
  EXPECT_EQ(covb.kind, nuvhost::OutputKind::Matrix);
  EXPECT_EQ(covb.template_path, "fyn.kestrel.CovB");
  EXPECT_EQ(corrb.template_path, "fyn.kestrel.CorrB");
  EXPECT_EQ(covb.heading.number, 19);
  EXPECT_EQ(corrb.heading.number, 20);
  EXPECT_EQ(covb.row_names, (std::vector<std::string>{"Intercept", "x1", "x2"}));
  EXPECT_EQ(corrb.column_names, (std::vector<std::string>{"Intercept", "x1", "x2"}));
  // Eight observations less three parameters leave 5 error degrees of freedom, the divisor of the
  // MSE.
  const double mse = fit_.sse / 5;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const auto r = static_cast<std::size_t>(i), c = static_cast<std::size_t>(j);
      EXPECT_NEAR(covb.rows[r][c].number, mse * fit_.Inverse(i, j), 1e-12);
      // The MSE would stand in the numerator and, as the root of its square, in the denominator,
      // so it cancels. The expected correlation therefore needs the inverse alone.
      const double correlation = fit_.Inverse(i, j) / std::sqrt(fit_.Inverse(i, i) * fit_.Inverse(j, j));
      EXPECT_NEAR(corrb.rows[r][c].number, correlation, 1e-12);
    }
    EXPECT_NEAR(corrb.rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(i)].number, 1.0, 1e-14);
  }

  // The same objects are read back from the JSON, where the parameter estimates stand at index 0
  // and the two matrices follow in the order they were written.
  const JsonValue json = Json();
  const JsonValue& objects = json["steps"][0]["objects"];
  EXPECT_EQ(objects[1]["kind"].string, "matrix");
  EXPECT_EQ(objects[1]["name"].string, "CovB");
  EXPECT_EQ(objects[2]["name"].string, "CorrB");
  EXPECT_EQ(objects[2]["heading"].string, "Correlation of Parameter Estimates");
  EXPECT_EQ(objects[1]["row_names"][2].string, "x2");
}

TEST_F(MatricesTest, DroppedPositionGivesAMissingRowAndColumn) {
  run().report.covb = true;
  run().report.corrb = true;
  // Position 1 (x1) is marked as not swept. Connect follows so that the input's view of the status
  // is taken from the string as it now stands.
  status_ = "101";
  Connect();
  ReportParameterEstimates(run(), run(), run().fitted_model.statistics, input_);
  for (const char* name : {"CovB", "CorrB"}) {
    const auto& matrix = *Named(name).at(0);
    // Both directions are checked: row 1 and column 1 are missing over their whole length, while
    // element (2,0), which joins two kept positions, still has a value.
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_TRUE(IsMissingCell(matrix.rows[1][k])) << name;
      EXPECT_TRUE(IsMissingCell(matrix.rows[k][1])) << name;
    }
    EXPECT_FALSE(IsMissingCell(matrix.rows[2][0])) << name;
  }
}

TEST_F(MatricesTest, MissingMseMakesEveryElementMissing) {
  run().report.covb = true;
  // SetUp has stored a usable MSE, so it is replaced here, after the set-up and before the report.
  // A missing factor must carry through to each element, the diagonal included.
  run().fitted_model.statistics.mse = nuv::kOrdinaryMissing;
  ReportParameterEstimates(run(), run(), run().fitted_model.statistics, input_);
  const auto& covb = *Named("CovB").at(0);
  for (const auto& row : covb.rows) {
    for (const auto& cell : row) EXPECT_TRUE(IsMissingCell(cell));
  }
}

TEST_F(MatricesTest, UnusablePivotGivesMissingCorrelations) {
  run().report.corrb = true;
  // Only x2 loses its scale. A correlation divides by the scales of both its positions, so (0,2)
  // goes missing along with (2,2), while (0,0) does not involve x2 and stays 1.
  pivot_[2] = 1e-20;  // pivot times diagonal below the threshold
  Connect();
  ReportParameterEstimates(run(), run(), run().fitted_model.statistics, input_);
  const auto& corrb = *Named("CorrB").at(0);
  EXPECT_TRUE(IsMissingCell(corrb.rows[2][2]));
  EXPECT_TRUE(IsMissingCell(corrb.rows[0][2]));
  EXPECT_NEAR(corrb.rows[0][0].number, 1.0, 1e-14);
  EXPECT_TRUE(Named("CovB").empty());  // COVB off: no call at all
}

TEST(CovarianceElement, LikelihoodFormIsTheCovarianceUnchanged) {
  // The lower triangle is packed row by row: 4 is element (0,0), 1 is (1,0) and 9 is (1,1).
  // Element (1,0) is thus 1 in the likelihood form, and 2 * 1 = 2 when the MSE scales it.
  const double packed[] = {4, 1, 9};
  CovarianceSource source;
  source.packed = packed;
  source.mse = 2;
  source.likelihood_form = true;
  EXPECT_EQ(GetCovarianceElement(kCovarianceElement, source, 1, 0), 1);
  source.likelihood_form = false;
  EXPECT_EQ(GetCovarianceElement(kCovarianceElement, source, 1, 0), 2);
  // An element kind of 3 gives a missing value, even though element (0,0) itself holds a usable 4.
  EXPECT_TRUE(nuv::IsMissing(GetCovarianceElement(3, source, 0, 0)));
}

// A covariance beyond the range of double is missing, not infinite: the
// likelihood form's own element, and the least-squares element times an
// MSE that takes it past the range.
TEST(CovarianceElement, BeyondTheRangeOfDoubleIsMissing) {
  const double infinity = std::numeric_limits<double>::infinity();
  // The largest double is about 1.8e308. With an MSE of 1e10 the diagonal elements become 6e311
  // and 1e310, both past it, although each is finite as stored; element (1,0) is infinite from the
  // start.
  const double packed[] = {6e301, infinity, 1e300};
  CovarianceSource source;
  source.packed = packed;
  source.mse = 1e10;
  source.likelihood_form = true;
  // The likelihood form leaves the MSE out, so 6e301 comes back as it is.
  EXPECT_EQ(GetCovarianceElement(kCovarianceElement, source, 0, 0), 6e301);
  EXPECT_EQ(nuv::MissingCode(GetCovarianceElement(kCovarianceElement, source, 1, 0)), '.');
  source.likelihood_form = false;
  EXPECT_EQ(nuv::MissingCode(GetCovarianceElement(kCovarianceElement, source, 0, 0)), '.');
  EXPECT_EQ(nuv::MissingCode(GetCovarianceElement(kCovarianceElement, source, 1, 1)), '.');
  // The same stored 1e300 is usable again with a small MSE: 1e300 * 1e-10 = 1e290. What counts is
  // the product, not the size of the stored element.
  source.mse = 1e-10;
  EXPECT_EQ(GetCovarianceElement(kCovarianceElement, source, 1, 1), 1e290);
}

}  // namespace
}  // namespace kestrel::tables_test

namespace kestrel::tables_test {
namespace {

// Runs both reports on one run state, as a whole fit would: the statistics are computed first,
// then the summary is written, then the estimates with their matrices.
TEST_F(MatricesTest, OneFitWritesSummaryEstimatesAndMatricesInOrder) {
  run().report.covb = true;
  run().report.corrb = true;
  FitStatistics& fit = run().fitted_model.statistics;
  fit.sse = fit_.sse;
  fit.observations = 8;
  fit.observations_used = 8;
  fit.parameter_count = 3;
  fit.error_df = 5;
  fit.sst = CentredSS(-1);
  fit.response_tss = CentredSS(-1);
  // Three regressor columns and the response.
  fit.model_column_count = 4;
  // Must come before both reports, because they read the MSE and the other derived statistics from
  // the run state.
  ComputeFitStatistics(run().fitted_model.statistics, fit.sse);
  ReportFitSummary(run(), EstimationTitle::kOrdinaryLeastSquares);
  ReportParameterEstimates(run(), run(), run().fitted_model.statistics, input_);
  const JsonValue json = Json();
  const JsonValue& objects = json["steps"][0]["objects"];
  ASSERT_EQ(objects.size(), 4u);
  const char* names[] = {"FitSummary", "ParameterEstimates", "CovB", "CorrB"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(objects[i]["name"].string, names[i]);
  // The MSE of the summary scales the standard errors of the table.
  EXPECT_NEAR(objects[0]["rows"][2][2].number, fit_.sse / 5, 1e-14);
  // The fixture passes in standard errors of 0, so the value in the x1 row has to come from the
  // report: the root of the MSE times the diagonal element of the inverse.
  EXPECT_NEAR(objects[1]["rows"][1][3].number, std::sqrt(fit_.sse / 5 * fit_.Inverse(1, 1)), 1e-12);
}

}  // namespace
}  // namespace kestrel::tables_test
