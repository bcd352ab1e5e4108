// The observation passes of the series tests on a small span worked by
// hand: the plain AR filter with a lag that reaches a missing row and a lag
// that reaches before the first usable row, and the row layouts.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "estimation/series_test_passes.h"
#include "module/host/data_sets.h"
#include "tests/support/test_host.h"

namespace kestrel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Rows: intercept value, x1, x2, y; row 2 has a missing x2.
class SeriesPasses : public ::testing::Test {
 protected:
  SeriesPasses() : rows_(values_, 4) {
    model_.raw_columns = 4;
    model_.design_columns = 4;
    source_.rows = &rows_;
    source_.model = &model_;
    source_.span = 5;
    source_.observations_used = 4;
  }

  std::vector<double> values_{1, 1, 10,   100,  //
                              1, 2, 20,   200,  //
                              1, 3, kNaN, 300,  //
                              1, 4, 40,   400,  //
                              1, 5, 50,   500};
  InMemoryModelRows rows_;
  OlsModel model_;
  SeriesPassSource source_;
  const int lags_[2] = {1, 2};
  const double phi_[2] = {0.5, -0.25};
};

TEST_F(SeriesPasses, PlainArFilterSkipsLagsToMissingRowsAndBeforeTheStart) {
  source_.ar_lags = lags_;
  source_.ar_coefficients = phi_;
  std::vector<double> out(4 * 3);
  ASSERT_EQ(ApplyArFilterToRows(source_, true, out), 0);
  // Usable row 1: no lag reaches a usable row. Row 2: lag 1 only (lag 2 is
  // not below t = 2). Row 4 (usable 3): lag 1 reaches the missing row, lag 2
  // row 2. Row 5 (usable 4): lag 1 row 4, lag 2 the missing row.
  const std::vector<double> expected{1,
                                     1,
                                     10,  //
                                     1,
                                     2 + 0.5 * 1,
                                     20 + 0.5 * 10,  //
                                     1,
                                     4 - 0.25 * 2,
                                     40 - 0.25 * 20,  //
                                     1,
                                     5 + 0.5 * 4,
                                     50 + 0.5 * 40};
  EXPECT_EQ(out, expected);
}

TEST_F(SeriesPasses, WithoutTheFilterAndUnderNointTheRegressorsAreCopied) {
  model_.no_intercept = true;
  std::vector<double> out(4 * 2);
  ASSERT_EQ(ApplyArFilterToRows(source_, false, out), 0);
  EXPECT_EQ(out, (std::vector<double>{1, 10, 2, 20, 4, 40, 5, 50}));
}

TEST_F(SeriesPasses, AUsableCountThatDiffersOrATooSmallBufferIsRefused) {
  std::vector<double> out(5 * 3);
  source_.observations_used = 5;
  EXPECT_EQ(ApplyArFilterToRows(source_, false, out), 1);
  source_.observations_used = 4;
  std::vector<double> small(3);
  EXPECT_EQ(ApplyArFilterToRows(source_, false, small), 1);
}

TEST_F(SeriesPasses, PlainFilterLayoutKeepsInterceptAndResponseAndBlanksUnusableRows) {
  source_.ar_lags = lags_;
  source_.ar_coefficients = phi_;
  std::vector<double> rows;
  CollectDesignRows(source_, DesignRowLayout::kPlainArFilter, rows);
  ASSERT_EQ(rows.size(), 5u * 4u);
  EXPECT_EQ(std::vector<double>(rows.begin() + 4, rows.begin() + 8), (std::vector<double>{1, 2.5, 25, 200}));
  for (int k = 8; k < 12; ++k) EXPECT_TRUE(std::isnan(rows[static_cast<std::size_t>(k)]));
  EXPECT_EQ(std::vector<double>(rows.begin() + 16, rows.end()), (std::vector<double>{1, 7, 70, 500}));
}

// The rows the series tests read are viewed where the source holds them
// when they are exactly the design rows of the span: the same values, no
// copy; refused wherever the pass would change them.
TEST_F(SeriesPasses, HeldRowsAreViewedOnlyWhenTheyAreTheTestRows) {
  source_.leading_rows = 1;
  source_.span = 3;
  std::vector<double> copied;
  CollectDesignRows(source_, DesignRowLayout::kDesign, copied, DesignColumns::kEstimable);
  const std::span<const double> held = HeldTestRows(source_);
  ASSERT_EQ(held.size(), copied.size());
  EXPECT_EQ(held.data(), values_.data() + 4);
  for (std::size_t k = 0; k < copied.size(); ++k) {
    EXPECT_EQ(std::isnan(held[k]), std::isnan(copied[k])) << k;
    if (!std::isnan(copied[k])) {
      EXPECT_EQ(held[k], copied[k]) << k;
    }
  }
  // Past the rows there are.
  source_.span = 5;
  EXPECT_TRUE(HeldTestRows(source_).empty());
  source_.span = 3;
  // NOINT and CENTER change the rows; so does a column the fit dropped.
  model_.no_intercept = true;
  EXPECT_TRUE(HeldTestRows(source_).empty());
  model_.no_intercept = false;
  model_.center = true;
  EXPECT_TRUE(HeldTestRows(source_).empty());
  model_.center = false;
  const char dropped[3] = {'1', '0', '1'};
  source_.column_status = dropped;
  EXPECT_TRUE(HeldTestRows(source_).empty());
  source_.column_status = {};
  // The pass writes 1.0 at the intercept position.
  values_[8] = 2.0;
  EXPECT_TRUE(HeldTestRows(source_).empty());
  values_[8] = 1.0;
  EXPECT_FALSE(HeldTestRows(source_).empty());
}

TEST_F(SeriesPasses, CenterSubtractsTheResponseMean) {
  model_.center = true;
  source_.response_mean = 300;
  std::vector<double> rows;
  CollectDesignRows(source_, DesignRowLayout::kDesign, rows);
  ASSERT_EQ(rows.size(), 5u * 4u);
  EXPECT_EQ(rows[3], -200);
  EXPECT_EQ(rows[19], 200);
}

// With a zero AR coefficient the exact transformation is the identity, so
// the lagged-residual layout can be written down by hand: 1, the intercept
// and regressors, -u(t-1), then u + b'x = y.
TEST_F(SeriesPasses, LaggedResidualLayoutWithAZeroCoefficient) {
  const int lag[1] = {1};
  const double zero[1] = {0.0};
  const double b[3] = {2.0, 1.0, 0.5};
  source_.ar_lags = lag;
  source_.ar_coefficients = zero;
  source_.parameters = b;
  ASSERT_EQ(DesignRowLength(source_, DesignRowLayout::kLaggedResiduals), 6);
  std::vector<double> rows;
  CollectDesignRows(source_, DesignRowLayout::kLaggedResiduals, rows);
  ASSERT_EQ(rows.size(), 5u * 6u);
  const auto u = [&](double x1, double x2, double y) { return y - (2 + x1 + 0.5 * x2); };
  const std::vector<double> first{1, 1, 1, 10, 0, 100};
  EXPECT_EQ(std::vector<double>(rows.begin(), rows.begin() + 6), first);
  const std::vector<double> second{1, 1, 2, 20, -u(1, 10, 100), 200};
  EXPECT_EQ(std::vector<double>(rows.begin() + 6, rows.begin() + 12), second);
  for (int k = 12; k < 18; ++k) EXPECT_TRUE(std::isnan(rows[static_cast<std::size_t>(k)]));
  // The residual one usable row back, across the missing row.
  const std::vector<double> fourth{1, 1, 4, 40, -u(2, 20, 200), 400};
  EXPECT_EQ(std::vector<double>(rows.begin() + 18, rows.begin() + 24), fourth);
}

// The utility file receives exactly the rows of the layout, from its start
// (an earlier, longer content is overwritten where the rows go).
TEST_F(SeriesPasses, UtilityFileHoldsTheLayoutsRows) {
  testing_support::TestHost host;
  source_.ar_lags = lags_;
  source_.ar_coefficients = phi_;
  std::vector<double> expected;
  CollectDesignRows(source_, DesignRowLayout::kPlainArFilter, expected);
  const nuv::UtilityFileOptions options = UtilityFileOptionsRecord();
  nuv::Handle file = nullptr;
  ASSERT_EQ(HostFileOpen(&file, &options), 0);
  const std::vector<double> earlier(30, -1.0);
  ASSERT_EQ(HostFileWrite(file, earlier.data(), static_cast<std::int64_t>(earlier.size() * sizeof(double))),
            0);
  std::int32_t host_status = 0;
  ASSERT_EQ(WriteDesignRowsToUtility(source_, DesignRowLayout::kPlainArFilter, file, host_status), 0);
  ASSERT_EQ(HostFileSeek(file, 0), 0);
  std::vector<double> back(expected.size());
  ASSERT_EQ(HostFileRead(file, back.data(), static_cast<std::int64_t>(back.size() * sizeof(double))), 0);
  for (std::size_t k = 0; k < expected.size(); ++k) {
    if (std::isnan(expected[k])) {
      EXPECT_TRUE(std::isnan(back[k])) << k;
    } else {
      EXPECT_EQ(back[k], expected[k]) << k;
    }
  }
  EXPECT_EQ(HostFileClose(file), 0);
}

}  // namespace
}  // namespace kestrel
