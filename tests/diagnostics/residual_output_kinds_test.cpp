// Kinds 6, 7 and 8 of the series test engine: the per-row records of the
// recursive residuals with CUSUM, of the CUSUM of squares and of the BLUS
// residuals, on the intercept-only rows y = 1, 2, 4, 7 worked by hand, from
// memory and from a utility file, and the engine's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "diagnostics/residual_output_kinds.h"
#include "diagnostics/series_test_request.h"
#include "kernels/vector_kernels.h"
#include "module/host/data_sets.h"
#include "tests/diagnostics/regression_test_data.h"
#include "tests/support/test_host.h"

namespace kestrel::diagnostics_test {
namespace {

namespace status = series_test_status;

// Intercept only, y = 1, 2, 4, 7 (worked by hand: w(t) = (y(t) - mean of
// the rows before) / sqrt(1 + 1/(t - 1)), s(w) = 1.6782).
ModelRows HandRows() {
  ModelRows rows;
  rows.k = 1;
  for (double y : {1.0, 2.0, 4.0, 7.0}) {
    // Each flat row holds the regressors and then the response, here {1, y}, while `all` keeps the
    // same rows split into x and y, so both must be filled together.
    rows.flat.insert(rows.flat.end(), {1.0, y});
    rows.all.x.push_back({1.0});
    rows.all.y.push_back(y);
  }
  return rows;
}

// Rows 2 to 4 against the means 1, 1.5 and 7/3 of the rows before them, about 0.7071, 2.0412 and
// 4.0415. Their squares, 0.5 + 4.1667 + 16.3333, add up to 21, the sum of squares of y about its
// mean 3.5.
const double kW[] = {1 / std::sqrt(2.0), 2.5 / std::sqrt(1.5), (14.0 / 3) / std::sqrt(4.0 / 3)};

// One run of a kind on the hand rows. `rows` is declared first because the initialisers of `r` and
// `output` read it. The output starts at -7.0, so an element the engine did not write can be told
// from a result.
struct KindRun {
  ModelRows rows = HandRows();
  RecordedRequest r;
  std::vector<double> output;
  KindRun(SeriesTestKind kind, std::int32_t record)
      : r(kind, rows), output(static_cast<std::size_t>(rows.n() * record), -7.0) {
    // The engine writes through this into `output`, so the vector must not be resized before the
    // results are read.
    r.request.residual_output.output_series = output;
    r.request.residual_output.alpha = 0.05;
  }
  double At(std::int32_t row, std::int32_t record, std::int32_t position) const {
    return output[static_cast<std::size_t>(row * record + position)];
  }
};

TEST(ResidualSeriesKinds, Kind6WritesResidualsCusumAndBounds) {
  KindRun run(SeriesTestKind::kRecursiveResiduals, kRecursiveResidualRecord);
  ASSERT_EQ(RunSeriesTest(run.r.request), status::kSuccess);
  const std::int32_t a = kRecursiveResidualRecord;
  for (std::int32_t p = 0; p < a; ++p) EXPECT_TRUE(IsMissingValue(run.At(0, a, p))) << p;
  // Running sums of kW divided by s(w): 0.7071 / 1.6782 = 0.4213, then 2.7483 / 1.6782 = 1.6377.
  const double cusum[] = {0.4213, 1.6377, 4.0458};
  // With m = 3 residuals the bound is 0.948 (sqrt(3) + 2r / sqrt(3)) at 5%; r = 1 gives 0.948 *
  // 2.8868 = 2.7366.
  const double bound[] = {2.7366, 3.8313, 4.9260};
  const double h[] = {2.0, 1.5, 4.0 / 3};
  for (std::int32_t r = 1; r < 4; ++r) {
    // Record 0 has no residual, since one row is needed to fit the intercept, so record r pairs
    // with entry r - 1.
    const auto i = static_cast<std::size_t>(r - 1);
    EXPECT_NEAR(run.At(r, a, 0), kW[i], 1e-13);
    EXPECT_NEAR(run.At(r, a, 1), h[i], 1e-13);
    EXPECT_NEAR(run.At(r, a, 2), cusum[i], 5e-5);
    EXPECT_NEAR(run.At(r, a, 3), bound[i], 5e-5);
    EXPECT_EQ(run.At(r, a, 4), -run.At(r, a, 3));
  }
  EXPECT_EQ(run.r.request.regression_result.rows_used, 4);
}

TEST(ResidualSeriesKinds, Kind6WithOnlyResidualsWantedKeepsTheRunningSum) {
  KindRun run(SeriesTestKind::kRecursiveResiduals, kRecursiveResidualRecord);
  run.r.request.variant = 3;
  ASSERT_EQ(RunSeriesTest(run.r.request), status::kSuccess);
  const std::int32_t a = kRecursiveResidualRecord;
  // The sum stays unscaled here, about 6.7898, where the full variant divides it by s(w) and gives
  // 4.0458.
  EXPECT_NEAR(run.At(3, a, 2), kW[0] + kW[1] + kW[2], 1e-13);
  EXPECT_TRUE(IsMissingValue(run.At(3, a, 3)));
  EXPECT_TRUE(IsMissingValue(run.At(3, a, 4)));
}

TEST(ResidualSeriesKinds, Kind7WritesTheShareOfSquaresAndItsBounds) {
  KindRun run(SeriesTestKind::kCusumOfSquares, kCusumSquaresRecord);
  // Replaces the 0.05 set by KindRun.
  run.r.request.residual_output.alpha = 0.1;
  ASSERT_EQ(RunSeriesTest(run.r.request), status::kSuccess);
  const std::int32_t a = kCusumSquaresRecord;
  EXPECT_TRUE(IsMissingValue(run.At(0, a, 0)));
  double running = 0;
  for (std::int32_t r = 1; r < 4; ++r) {
    running += kW[r - 1] * kW[r - 1];
    // The shares are 0.5 / 21, 4.6667 / 21 and finally 1.
    EXPECT_NEAR(run.At(r, a, 0), running / 21.0, 1e-13);
    // m = 0 reads the entry of m = 1: c0 = 0.45 at 10%.
    EXPECT_NEAR(run.At(r, a, 1), r / 3.0 + 0.45, 1e-13);
    // The bounds are not clipped to the range of a share: record 1 has -0.1167 below and record 3
    // has 1.45 above.
    EXPECT_NEAR(run.At(r, a, 2), r / 3.0 - 0.45, 1e-13);
  }
}

TEST(ResidualSeriesKinds, Kind8WritesTheBlusResiduals) {
  KindRun run(SeriesTestKind::kBlusResiduals, kBlusRecord);
  ASSERT_EQ(RunSeriesTest(run.r.request), status::kSuccess);
  EXPECT_TRUE(IsMissingValue(run.output[0]));
  // The least squares residuals are -2.5, -1.5, 0.5 and 3.5. The first row is the one given up,
  // and a third of its residual is taken from each of the others. The squares of the three results
  // still add up to 21.
  EXPECT_NEAR(run.output[1], -1.5 + 2.5 / 3, 1e-13);
  EXPECT_NEAR(run.output[2], 0.5 + 2.5 / 3, 1e-13);
  EXPECT_NEAR(run.output[3], 3.5 + 2.5 / 3, 1e-13);
}

TEST(ResidualSeriesKinds, Kind8WithFewerCompleteRowsThanRegressorsSaysSo) {
  ModelRows rows = MakeModelRows({.n = 5, .k = 3});
  // One complete row is left for three regressors.
  for (std::size_t i = 0; i < 4; ++i) rows.DropRow(i);
  RecordedRequest r(SeriesTestKind::kBlusResiduals, rows);
  std::vector<double> output(5, -7.0);
  r.request.residual_output.output_series = output;
  EXPECT_EQ(RunSeriesTest(r.request), status::kTooFewComplete);
  EXPECT_EQ(r.Numbers(), std::set<int>{508});
  // A refused run leaves the output untouched.
  for (double v : output) EXPECT_EQ(v, -7.0);
}

TEST(ResidualSeriesKinds, AShortOutputSeriesIsRefused) {
  KindRun run(SeriesTestKind::kRecursiveResiduals, kCusumSquaresRecord);  // 3 doubles a row, 5 needed
  EXPECT_EQ(RunSeriesTest(run.r.request), status::kNoResultSpace);
  for (double v : run.output) EXPECT_EQ(v, -7.0);
}

TEST(ResidualSeriesKinds, RowsFromTheUtilityFileGiveTheSameRecords) {
  testing_support::TestHost host;
  ModelRows rows = MakeModelRows({.n = 30, .k = 3});
  rows.DropRow(6);
  const nuv::UtilityFileOptions options = UtilityFileOptionsRecord();
  nuv::Handle file = nullptr;
  ASSERT_EQ(HostFileOpen(&file, &options), 0);
  ASSERT_EQ(
      HostFileWrite(file, rows.flat.data(), static_cast<std::int64_t>(rows.flat.size() * sizeof(double))), 0);
  for (const SeriesTestKind kind : {SeriesTestKind::kRecursiveResiduals, SeriesTestKind::kCusumOfSquares,
                                    SeriesTestKind::kBlusResiduals}) {
    // Sized for the widest record, 5 doubles. The narrower kinds need only 90 or 30 of the 150,
    // and the rest is compared too.
    std::vector<double> from_memory(30 * 5, -7.0), from_file(30 * 5, -7.0);
    RecordedRequest memory(kind, rows);
    memory.request.residual_output.output_series = from_memory;
    ASSERT_EQ(RunSeriesTest(memory.request), status::kSuccess);
    RecordedRequest disk(kind, rows);
    disk.request.rows_in_memory = false;
    // With the buffer emptied, the rows can come only from the file.
    disk.request.row_buffer = {};
    disk.request.row_file = file;
    disk.request.residual_output.output_series = from_file;
    ASSERT_EQ(RunSeriesTest(disk.request), status::kSuccess);
    for (std::size_t i = 0; i < from_memory.size(); ++i) {
      if (IsMissingValue(from_memory[i])) {
        EXPECT_TRUE(IsMissingValue(from_file[i])) << i;
      } else {
        // Exact equality, because the source of the rows must not change the arithmetic.
        EXPECT_EQ(from_file[i], from_memory[i]) << i;
      }
    }
    // The dropped row's record is all missing.
    const std::size_t width = kind == SeriesTestKind::kRecursiveResiduals ? 5
                              : kind == SeriesTestKind::kCusumOfSquares   ? 3
                                                                          : 1;
    for (std::size_t p = 0; p < width; ++p) EXPECT_TRUE(IsMissingValue(from_memory[6 * width + p])) << p;
  }
  // Closed only after the loop, as all three kinds read the same open file.
  EXPECT_EQ(HostFileClose(file), 0);
}

}  // namespace
}  // namespace kestrel::diagnostics_test
