// Exact Durbin-Watson p-values by characteristic-function inversion
// (DurbinWatsonPValues), checked against Imhof's integral over the
// eigenvalues of M(A_c - dI)M that LAPACK computes in the test.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "distributions/durbin_watson/dw_pvalue_request.h"
#include "distributions/durbin_watson/dw_step.h"
#include "distributions/missing_value.h"
#include "module/host/data_sets.h"
#include "tests/support/dw_imhof_oracle.h"
#include "tests/support/dw_rows_request.h"
#include "tests/support/dw_test_data.h"
#include "tests/support/test_host.h"

namespace kestrel::testing {
namespace {

// The route's accuracy is 1e-4 absolute; the oracle is good to about 1e-9.
constexpr double kPValueTolerance = 1e-4;
constexpr double kStatisticTolerance = 1e-9;

struct DwCase {
  std::string name;
  int n = 0;
  int regressors = 0;  // besides the intercept column
  bool intercept = true;
  int max_order = 1;
  double rho = 0;  // AR(1) coefficient of the errors
  int missing_every = 0;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const DwCase& test_case, std::ostream* out) { *out << test_case.name; }

DwPValueRequest MemoryRequest(DwTestRows& data, const DwCase& c, std::vector<double>& statistics,
                              std::vector<double>& pvalues) {
  statistics.assign(static_cast<std::size_t>(c.max_order), 0.0);
  pvalues.assign(static_cast<std::size_t>(c.max_order), 0.0);
  DwPValueRequest request = RowsPValueRequest(data, c.intercept, c.max_order, statistics, pvalues);
  request.compute_statistics = true;
  return request;
}

class DwInversionAgainstImhof : public ::testing::TestWithParam<DwCase> {};

TEST_P(DwInversionAgainstImhof, StatisticsAndPValuesMatchTheOracle) {
  const DwCase& c = GetParam();
  DwTestRows data = MakeDwRows(c.n, c.regressors, c.intercept, c.rho, c.missing_every);
  std::vector<double> statistics, pvalues;
  DwPValueRequest request = MemoryRequest(data, c, statistics, pvalues);
  ASSERT_EQ(DurbinWatsonPValues(request), NumericStatus::kSuccess);
  EXPECT_EQ(request.rows_used, c.n);
  EXPECT_EQ(request.clamped_orders, 0);
  const std::vector<double> expected = OracleStatistics(data, c.max_order);
  for (int j = 1; j <= c.max_order; ++j) {
    SCOPED_TRACE("order " + std::to_string(j));
    const auto at = static_cast<std::size_t>(j - 1);
    EXPECT_NEAR(statistics[at], expected[at], kStatisticTolerance);
    const std::vector<double> nu = ResidualFormEigenvalues(data.usable, j);
    EXPECT_NEAR(pvalues[at], ImhofProbability(nu, expected[at]), kPValueTolerance);
  }
}

INSTANTIATE_TEST_SUITE_P(
    OrdersSizesAndDesigns, DwInversionAgainstImhof,
    ::testing::Values(DwCase{"N10_Intercept_OneRegressor", 10, 1, true, 1, 0.3, 0},
                      DwCase{"N12_NoIntercept_TwoRegressors_Order2", 12, 2, false, 2, 0.0, 0},
                      DwCase{"N25_Intercept_TwoRegressors_Orders4", 25, 2, true, 4, 0.5, 0},
                      DwCase{"N40_Intercept_ThreeRegressors_Orders3_Missing", 40, 3, true, 3, -0.3, 7},
                      DwCase{"N60_NoIntercept_OneRegressor_Orders4", 60, 1, false, 4, 0.2, 0},
                      DwCase{"N150_Intercept_FourRegressors_Orders4_Missing", 150, 4, true, 4, 0.4, 11},
                      DwCase{"N400_Intercept_TwoRegressors_Orders2", 400, 2, true, 2, 0.1, 0},
                      DwCase{"N2000_Intercept_TwoRegressors_Order1_Missing", 2000, 2, true, 1, 0.05, 13}),
    [](const ::testing::TestParamInfo<DwCase>& case_info) { return case_info.param.name; });

// Given statistics far in both tails and near the centre: the decisions
// without integration and the integrated tails agree with the oracle.
struct TailCase {
  std::string name;
  int n = 0;
  int order = 1;
  double d = 2;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const TailCase& test_case, std::ostream* out) { *out << test_case.name; }

class DwInversionTails : public ::testing::TestWithParam<TailCase> {};

TEST_P(DwInversionTails, GivenStatisticMatchesTheOracle) {
  const TailCase& c = GetParam();
  DwTestRows data = MakeDwRows(c.n, 2, true, 0.0, 0);
  std::vector<double> statistics(static_cast<std::size_t>(c.order), 2.0);
  std::vector<double> pvalues(static_cast<std::size_t>(c.order), 0.0);
  statistics.back() = c.d;
  DwPValueRequest request = RowsPValueRequest(data, true, c.order, statistics, pvalues);
  ASSERT_EQ(DurbinWatsonPValues(request), NumericStatus::kSuccess);
  const double expected = ImhofProbability(ResidualFormEigenvalues(data.usable, c.order), c.d);
  EXPECT_NEAR(pvalues.back(), expected, kPValueTolerance);
  EXPECT_GE(pvalues.back(), 0.0);
  EXPECT_LE(pvalues.back(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    FarBelowAndFarAboveTwo, DwInversionTails,
    ::testing::Values(TailCase{"N30_d0p3", 30, 1, 0.3}, TailCase{"N30_d3p7", 30, 1, 3.7},
                      TailCase{"N30_d1p1", 30, 1, 1.1}, TailCase{"N30_d2p9", 30, 1, 2.9},
                      TailCase{"N200_d1p6", 200, 1, 1.6}, TailCase{"N200_d2p4", 200, 1, 2.4},
                      TailCase{"N200_d1p2", 200, 1, 1.2}, TailCase{"N80_Order3_d1p0", 80, 3, 1.0},
                      TailCase{"N80_Order3_d3p2", 80, 3, 3.2}, TailCase{"N33_Order4_d1p9", 33, 4, 1.9}),
    [](const ::testing::TestParamInfo<TailCase>& case_info) { return case_info.param.name; });

TEST(DwDifferenceSpectrum, ChainsOfTwoLengthsStayAscendingAndMatchTheMatrix) {
  // n = 11, c = 3: chains of 4, 4 and 3 elements.
  Regressors none{11, 0, {}};
  std::vector<double> expected = ResidualFormEigenvalues(none, 3);
  std::vector<double> spectrum(11);
  DwDifferenceSpectrum(11, 3, 0.0, spectrum);
  for (std::size_t k = 0; k < spectrum.size(); ++k) EXPECT_NEAR(spectrum[k], expected[k], 1e-12) << k;
}

TEST(DurbinWatsonPValues, MissingStatisticOfOneOrderLeavesTheOthers) {
  DwTestRows data = MakeDwRows(50, 1, true, 0.0, 0);
  std::vector<double> statistics{1.5, kDistributionMissingValue, 2.2};
  std::vector<double> pvalues(3, 0.0);
  DwPValueRequest request = RowsPValueRequest(data, true, 3, statistics, pvalues);
  ASSERT_EQ(DurbinWatsonPValues(request), NumericStatus::kSuccess);
  EXPECT_TRUE(IsOrdinaryMissing(pvalues[1]));
  EXPECT_NEAR(pvalues[0], ImhofProbability(ResidualFormEigenvalues(data.usable, 1), 1.5), kPValueTolerance);
  EXPECT_NEAR(pvalues[2], ImhofProbability(ResidualFormEigenvalues(data.usable, 3), 2.2), kPValueTolerance);
}

TEST(DurbinWatsonPValues, RefusesWhatItCannotCompute) {
  DwTestRows data = MakeDwRows(20, 1, true, 0.0, 0);
  std::vector<double> statistics{kDistributionMissingValue};
  std::vector<double> pvalues{0.5};
  DwPValueRequest request = RowsPValueRequest(data, true, 1, statistics, pvalues);
  // A missing statistic of the only order: status 9, p-value missing.
  EXPECT_EQ(DurbinWatsonPValues(request), NumericStatus::kNotComputable);
  EXPECT_TRUE(IsOrdinaryMissing(pvalues[0]));
  // A stride shorter than a row: refused before anything is written.
  pvalues[0] = 0.5;
  request.row_stride = data.RowLength() - 1;
  EXPECT_EQ(DurbinWatsonPValues(request), NumericStatus::kNotComputable);
  EXPECT_EQ(pvalues[0], 0.5);
  // Neither flag: nothing happens.
  request.compute_pvalues = false;
  request.row_stride = data.RowLength();
  EXPECT_EQ(DurbinWatsonPValues(request), NumericStatus::kSuccess);
  EXPECT_EQ(pvalues[0], 0.5);
  // A regressor that is zero in every row makes the fit singular.
  for (int r = 0; r < data.row_count; ++r)
    data.rows[static_cast<std::size_t>(r * data.RowLength() + 1)] = 0.0;
  std::vector<double> fresh(1, 0.0);
  request.compute_statistics = true;
  request.statistics = fresh;
  EXPECT_EQ(DurbinWatsonPValues(request), NumericStatus::kNotComputable);
  EXPECT_TRUE(IsOrdinaryMissing(fresh[0]));
}

}  // namespace
}  // namespace kestrel::testing

namespace kestrel::testing {
namespace {

// Rows in a host utility file give the same statistics and p-values as
// the same rows in memory; a file shorter than the rows asked for is a
// read failure with the host's status kept for the log.
TEST(DurbinWatsonPValuesFromFile, SameAnswerAsMemoryAndReadFailureReported) {
  testing_support::TestHost host;
  DwTestRows data = MakeDwRows(120, 2, true, 0.3, 9);
  const DwCase c{"file", 120, 2, true, 3, 0.3, 9};
  std::vector<double> statistics, pvalues;
  DwPValueRequest memory = MemoryRequest(data, c, statistics, pvalues);
  ASSERT_EQ(DurbinWatsonPValues(memory), NumericStatus::kSuccess);

  const nuv::UtilityFileOptions options = UtilityFileOptionsRecord();
  nuv::Handle file = nullptr;
  ASSERT_EQ(HostFileOpen(&file, &options), 0);
  ASSERT_EQ(
      HostFileWrite(file, data.rows.data(), static_cast<std::int64_t>(data.rows.size() * sizeof(double))), 0);
  std::vector<double> file_statistics, file_pvalues;
  DwPValueRequest from_file = MemoryRequest(data, c, file_statistics, file_pvalues);
  from_file.rows = nullptr;
  from_file.rows_in_file = true;
  from_file.row_file = file;
  ASSERT_EQ(DurbinWatsonPValues(from_file), NumericStatus::kSuccess);
  EXPECT_EQ(file_statistics, statistics);
  EXPECT_EQ(file_pvalues, pvalues);

  from_file.row_count = data.row_count + 1;
  EXPECT_EQ(DurbinWatsonPValues(from_file), NumericStatus::kReadFailed);
  EXPECT_LT(from_file.read_status, 0);
  EXPECT_TRUE(IsOrdinaryMissing(file_statistics[0]));
  EXPECT_EQ(HostFileClose(file), 0);
}

// Over a sweep of d through both tails every p-value lies in [0, 1] (values
// the truncation puts outside are clamped and counted) and the p-values
// rise with d within the route's accuracy.
TEST(DurbinWatsonPValues, SweepThroughBothTailsStaysInTheUnitIntervalAndRises) {
  DwTestRows data = MakeDwRows(40, 2, true, 0.0, 0);
  std::vector<double> statistics, pvalues;
  double previous = 0;
  std::int32_t clamped = 0;
  for (double d = 0.2; d < 3.85; d += 0.05) {
    statistics.assign(1, d);
    pvalues.assign(1, -1);
    DwPValueRequest request = RowsPValueRequest(data, true, 1, statistics, pvalues);
    ASSERT_EQ(DurbinWatsonPValues(request), NumericStatus::kSuccess) << d;
    clamped += request.clamped_orders;
    EXPECT_GE(pvalues[0], 0.0) << d;
    EXPECT_LE(pvalues[0], 1.0) << d;
    EXPECT_GE(pvalues[0], previous - kPValueTolerance) << d;
    if (request.clamped_orders > 0) {
      EXPECT_TRUE(pvalues[0] == 0.0 || pvalues[0] == 1.0) << d;
    }
    previous = pvalues[0];
  }
  RecordProperty("clamped", clamped);
}

}  // namespace
}  // namespace kestrel::testing
