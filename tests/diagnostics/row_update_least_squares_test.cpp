// Least squares by row updates and the triangular multi-solve: the factor
// against the cross products formed directly and LAPACK's residual sum of
// squares, columns dropped at the tolerance, rows with missing values, and
// the same factor from the host's utility file as from memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "diagnostics/series_test_request.h"
#include "diagnostics/test_regression.h"
#include "diagnostics/triangular_multi_solve.h"
#include "interface/kestrel_options.h"
#include "module/host/data_sets.h"
#include "tests/diagnostics/regression_oracle.h"
#include "tests/diagnostics/regression_test_data.h"
#include "tests/support/test_host.h"

namespace kestrel::diagnostics_test {
namespace {

std::size_t Z(std::int32_t i) { return static_cast<std::size_t>(i); }

// A request with its work arrays in vectors, as the engine would set them.
struct FitBench {
  std::vector<double> matrix, row, vector;
  SeriesTestRequest request;

  FitBench(ModelRows& rows, std::int32_t h) {
    matrix.assign(Z(h) * Z(h + 1), 0.0);
    row.assign(Z(h + 1), 0.0);
    vector.assign(Z(2 * h + 2), 0.0);
    request.row_buffer = rows.flat;
    request.nobs = rows.n();
    request.regressor_count = rows.k;
    request.response_count = 1;
    request.work_dim = h;
    request.work_matrix = matrix;
    request.work_row = row;
    request.work_vector = vector;
    request.tolerance = kestrel_options::model_default::kSingularSeriesTests;
    request.first_obs = 1;
    request.last_obs = rows.n();
  }
  double R(std::int32_t i, std::int32_t j) const { return matrix[Z(i) * Z(request.work_dim) + Z(j)]; }
};

// Z'Z of the complete rows of [x, y].
std::vector<double> CrossProducts(const Regression& data) {
  const std::size_t b = data.columns() + 1;
  std::vector<double> out(b * b, 0.0);
  for (std::size_t t = 0; t < data.rows(); ++t) {
    std::vector<double> z = data.x[t];
    z.push_back(data.y[t]);
    for (std::size_t i = 0; i < b; ++i) {
      for (std::size_t j = 0; j < b; ++j) out[i * b + j] += z[i] * z[j];
    }
  }
  return out;
}

TEST(RowUpdateLeastSquares, FactorReproducesTheCrossProductsAndTheResidualSumOfSquares) {
  ModelRows rows = MakeModelRows({.n = 40, .k = 4});
  rows.DropRow(3);
  rows.DropRow(25);
  const std::int32_t h = 6;  // wider than the 5 columns, as the engine may give
  FitBench bench(rows, h);
  ASSERT_EQ(FitTestRegression(bench.request, bench.request.regression_result), 0);
  EXPECT_EQ(bench.request.regression_result.rows_used, 38);
  const Regression complete = rows.Complete();
  const std::vector<double> zz = CrossProducts(complete);
  const std::int32_t b = 5;
  for (std::int32_t i = 0; i < b; ++i) {
    for (std::int32_t j = 0; j < b; ++j) {
      double rtr = 0;
      for (std::int32_t l = 0; l < b; ++l) rtr += bench.R(l, i) * bench.R(l, j);
      EXPECT_NEAR(rtr, zz[Z(i) * Z(b) + Z(j)], 1e-9 * std::max(1.0, std::fabs(zz[Z(i) * Z(b) + Z(j)])));
      if (j < i) {
        EXPECT_EQ(bench.R(i, j), 0.0);
      }
    }
  }
  for (std::int32_t j = 0; j < h; ++j) EXPECT_EQ(bench.R(b, j), 0.0);  // the row below R stays zero
  EXPECT_NEAR(FittedResidualSquares(bench.request), FitByLapack(complete).sse, 1e-9);
}

TEST(RowUpdateLeastSquares, InterceptOnlyLeavesTheCenteredSumOfSquares) {
  ModelRows rows = MakeModelRows({.n = 25, .k = 1});
  FitBench bench(rows, 2);
  ASSERT_EQ(FitTestRegression(bench.request, bench.request.regression_result), 0);
  double mean = 0;
  for (double y : rows.all.y) mean += y / 25.0;
  double centered = 0;
  for (double y : rows.all.y) centered += (y - mean) * (y - mean);
  EXPECT_NEAR(FittedResidualSquares(bench.request), centered, 1e-10 * centered);
}

TEST(RowUpdateLeastSquares, ACollinearColumnGetsAZeroRowAndTheFitIsUnchanged) {
  ModelRows rows = MakeModelRows({.n = 30, .k = 4});
  // Column 2 becomes 3 times column 1.
  for (std::size_t i = 0; i < 30; ++i) {
    rows.flat[i * 5 + 2] = 3.0 * rows.flat[i * 5 + 1];
    rows.all.x[i][2] = 3.0 * rows.all.x[i][1];
  }
  FitBench bench(rows, 5);
  bench.request.tolerance = 1e-9;
  ASSERT_EQ(FitTestRegression(bench.request, bench.request.regression_result), 0);
  for (std::int32_t j = 0; j < 5; ++j) EXPECT_EQ(bench.R(2, j), 0.0) << j;
  Regression without = rows.all;
  for (auto& x : without.x) x.erase(x.begin() + 2);
  EXPECT_NEAR(FittedResidualSquares(bench.request), FitByLapack(without).sse, 1e-8);
}

// The update of a full factor by one row takes the two-row step without
// looking at the rows between pivot and new row, and the norm of the pair
// written out: the factor must keep every bit of the general routine's,
// which checks those rows and calls the norm for every column. The rows mix
// magnitudes far apart, zeros, a column that vanishes (dropped at every
// step) and one collinear with another (dropped at the tolerance).
struct FactorUpdateCase {
  const char* name;
  double tolerance;
  bool zero_column;
  bool collinear_column;
  // The collinear column is collinear in the first rows only (0: in all).
  int collinear_rows = 0;
};

void PrintTo(const FactorUpdateCase& test_case, std::ostream* out) { *out << test_case.name; }

constexpr std::int32_t kCaseColumns = 7;
constexpr std::int32_t kCaseLd = 9;
constexpr int kCaseRows = 60;

// The rows of a case, row after row.
std::vector<double> FactorCaseRows(const FactorUpdateCase& c) {
  std::mt19937_64 rng(4321);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::uniform_int_distribution<int> pick(0, 5);
  std::vector<double> rows(Z(kCaseRows) * Z(kCaseColumns));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int kind = pick(rng);
    rows[i] = kind == 0   ? 0.0
              : kind == 1 ? uniform(rng) * 1e150
              : kind == 2 ? uniform(rng) * 1e-150
                          : uniform(rng);
    const bool collinear_here = c.collinear_rows == 0 || i / kCaseColumns < Z(c.collinear_rows);
    if (c.zero_column && i % kCaseColumns == 2) rows[i] = 0.0;
    if (c.collinear_column && collinear_here && i % kCaseColumns == 4) rows[i] = -2.0 * rows[i - 1];
  }
  return rows;
}

class RowUpdateFactorBits : public ::testing::TestWithParam<FactorUpdateCase> {};

TEST_P(RowUpdateFactorBits, UpdatesMatchTheGeneralRoutineBitForBit) {
  const FactorUpdateCase& c = GetParam();
  constexpr std::int32_t kColumns = kCaseColumns;
  constexpr std::int32_t kLd = kCaseLd;
  constexpr int kRows = kCaseRows;
  const std::vector<double> rows = FactorCaseRows(c);
  // The general routine on the same placement of the rows.
  std::vector<double> general(Z(kColumns + 1) * Z(kLd), 0.0), general_w(Z(kColumns));
  std::vector<double> updated = general, updated_w = general_w;
  RowUpdateFactor factor(updated, updated_w, kColumns, kLd, c.tolerance);
  factor.Clear();
  std::int32_t stored = 0;
  for (int r = 0; r < kRows; ++r) {
    const std::span<const double> row(rows.data() + Z(r) * Z(kColumns), Z(kColumns));
    const std::int32_t place = std::min(stored, kColumns);
    std::copy(row.begin(), row.end(), general.begin() + static_cast<std::ptrdiff_t>(Z(place) * Z(kLd)));
    if (stored < kColumns) ++stored;
    AddRowsToQrFactor(general.data(), general_w.data(), place < kColumns ? stored : kColumns + 1, kColumns,
                      kLd, c.tolerance);
    factor.Add(row);
    for (std::size_t k = 0; k < general.size(); ++k) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(updated[k]), std::bit_cast<std::uint64_t>(general[k]))
          << "row " << r << " element " << k;
    }
  }
}

// Rows pushed a few at a time (their updates interleaved once no column
// can be dropped) leave the factor and diagonal of rows added one by one,
// every bit, wherever the waiting rows are finished.
TEST_P(RowUpdateFactorBits, PushedRowsMatchAddedRowsBitForBit) {
  const FactorUpdateCase& c = GetParam();
  const std::vector<double> rows = FactorCaseRows(c);
  std::vector<double> added(Z(kCaseColumns + 1) * Z(kCaseLd), 0.0), added_w(Z(kCaseColumns));
  std::vector<double> pushed = added, pushed_w = added_w;
  RowUpdateFactor one_by_one(added, added_w, kCaseColumns, kCaseLd, c.tolerance);
  RowUpdateFactor waiting(pushed, pushed_w, kCaseColumns, kCaseLd, c.tolerance);
  one_by_one.Clear();
  waiting.Clear();
  // Finished early, mid-group, twice in a row, and at the end.
  const std::vector<int> finish_after = {2, 9, 10, 10, 23, 40, kCaseRows - 1};
  for (int r = 0; r < kCaseRows; ++r) {
    const std::span<const double> row(rows.data() + Z(r) * Z(kCaseColumns), Z(kCaseColumns));
    one_by_one.Add(row);
    waiting.Push(row);
    for (const int at : finish_after) {
      if (at != r) continue;
      waiting.Finish();
      for (std::size_t k = 0; k < added.size(); ++k) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(pushed[k]), std::bit_cast<std::uint64_t>(added[k]))
            << "row " << r << " element " << k;
      }
      for (std::size_t k = 0; k < added_w.size(); ++k) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(pushed_w[k]), std::bit_cast<std::uint64_t>(added_w[k]))
            << "row " << r << " diagonal " << k;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RowUpdateFactorBits,
                         ::testing::Values(FactorUpdateCase{"full_rank", 0.0, false, false},
                                           FactorUpdateCase{"vanishing_column", 0.0, true, false},
                                           FactorUpdateCase{"collinear_column", 1e-9, false, true},
                                           FactorUpdateCase{"both", 1e-9, true, true},
                                           FactorUpdateCase{"collinear_then_full", 1e-9, false, true, 20}),
                         [](const ::testing::TestParamInfo<FactorUpdateCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

TEST(RowUpdateLeastSquares, ARangeWithNoCompleteRowsLeavesAZeroFactor) {
  ModelRows rows = MakeModelRows({.n = 10, .k = 2});
  for (std::size_t i = 2; i < 6; ++i) rows.DropRow(i);
  FitBench bench(rows, 3);
  bench.request.first_obs = 3;
  bench.request.last_obs = 6;
  ASSERT_EQ(FitTestRegression(bench.request, bench.request.regression_result), 0);
  EXPECT_EQ(bench.request.regression_result.rows_used, 0);
  for (double v : bench.matrix) EXPECT_EQ(v, 0.0);
}

TEST(RowUpdateLeastSquares, FewerRowsThanColumnsKeepAStaircaseWithTheirCrossProducts) {
  // Two rows, three columns, the first column zero: it is dropped.
  std::vector<double> a = {0, 1, 2, 0, 3, -1, 9, 9, 9};
  std::vector<double> w(3);
  AddRowsToQrFactor(a.data(), w.data(), 2, 3, 3, 1e-12);
  EXPECT_EQ(w[0], 0.0);
  // R'R equals the cross products of the two rows.
  const double rows[2][3] = {{0, 1, 2}, {0, 3, -1}};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const double expected = rows[0][i] * rows[0][j] + rows[1][i] * rows[1][j];
      const double actual = a[Z(i)] * a[Z(j)] + a[Z(3 + i)] * a[Z(3 + j)];
      EXPECT_NEAR(actual, expected, 1e-12) << i << "," << j;
    }
  }
  EXPECT_EQ(a[3], 0.0);
  EXPECT_EQ(a[4], 0.0);  // the second pivot row starts at column 2
}

TEST(RowUpdateLeastSquares, TheUtilityFileGivesTheSameFitAsMemory) {
  testing_support::TestHost host;
  ModelRows rows = MakeModelRows({.n = 30, .k = 3});
  rows.DropRow(4);
  const nuv::UtilityFileOptions options = UtilityFileOptionsRecord();
  nuv::Handle file = nullptr;
  ASSERT_EQ(HostFileOpen(&file, &options), 0);
  ASSERT_EQ(
      HostFileWrite(file, rows.flat.data(), static_cast<std::int64_t>(rows.flat.size() * sizeof(double))), 0);

  FitBench memory(rows, 4);
  memory.request.first_obs = 3;
  memory.request.last_obs = 28;
  ASSERT_EQ(FitTestRegression(memory.request, memory.request.regression_result), 0);
  FitBench from_file(rows, 4);
  from_file.request.rows_in_memory = false;
  from_file.request.row_buffer = {};
  from_file.request.row_file = file;
  from_file.request.first_obs = 3;
  from_file.request.last_obs = 28;
  ASSERT_EQ(FitTestRegression(from_file.request, from_file.request.regression_result), 0);
  EXPECT_EQ(from_file.request.regression_result.rows_used, 25);
  EXPECT_EQ(from_file.matrix, memory.matrix);

  // A whole test reads the file the same way.
  RecordedRequest jb_memory(SeriesTestKind::kJarqueBera, rows);
  ASSERT_EQ(RunSeriesTest(jb_memory.request), series_test_status::kSuccess);
  RecordedRequest jb_file(SeriesTestKind::kJarqueBera, rows);
  jb_file.request.rows_in_memory = false;
  jb_file.request.row_buffer = {};
  jb_file.request.row_file = file;
  ASSERT_EQ(RunSeriesTest(jb_file.request), series_test_status::kSuccess);
  EXPECT_EQ(jb_file.request.statistic, jb_memory.request.statistic);
  EXPECT_EQ(HostFileClose(file), 0);
}

// A unit-root test whose rows cannot be read from the utility file hands
// the host's status to the caller's receiver the moment the read fails,
// not to the list the caller issues once the test ends: the host's text of
// it stands before whatever the test had already found.
TEST(RowUpdateLeastSquares, AUnitRootTestsFailedReadIsHandedOverAtOnce) {
  testing_support::TestHost host;
  ModelRows rows = MakeModelRows({.n = 30, .k = 1});
  const nuv::UtilityFileOptions options = UtilityFileOptionsRecord();
  nuv::Handle file = nullptr;
  ASSERT_EQ(HostFileOpen(&file, &options), 0);  // empty: no row can be read
  RecordedRequest adf(SeriesTestKind::kAugmentedDickeyFuller, rows);
  adf.request.rows_in_memory = false;
  adf.request.row_buffer = {};
  adf.request.row_file = file;
  adf.request.unit_root.deterministic_type = 1;
  adf.request.unit_root.observations = 30;
  adf.request.lag = 1;
  adf.request.lag_count = 1;
  adf.request.result_count = 2;
  std::vector<double> statistics(3), pvalues(3);
  adf.request.result_capacity = 3;
  adf.request.statistics = statistics;
  adf.request.pvalues = pvalues;
  std::vector<int> handed;
  adf.request.found_at_once = [&handed](const Findings& found) {
    for (const Finding& finding : found.Items()) {
      EXPECT_TRUE(finding.IsHostStatus());
      handed.push_back(finding.host_status);
    }
  };
  EXPECT_EQ(RunSeriesTest(adf.request), series_test_status::kFileFailed);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0], adf.request.host_status);
  EXPECT_LT(handed[0], 0);
  for (const Finding& finding : adf.findings.Items()) EXPECT_FALSE(finding.IsHostStatus());
  EXPECT_EQ(HostFileClose(file), 0);
}

// ---- triangular multi-solve ------------------------------------------------

TEST(TriangularMultiSolve, BackSubstitutionSetsAZeroPivotsComponentToZeroAndCountsIt) {
  std::vector<double> t = {2, 0, 0, 0, 0, 0, 0, 0, 4};
  const std::vector<double> b = {2, 5, 8};
  std::vector<double> x(3, -1.0);
  EXPECT_EQ(
      TriangularMultiSolve(TriangularMode::kBackSubstitute, 3, 1, 3, 1, 1, t.data(), b.data(), x.data()), 1);
  EXPECT_EQ(x, (std::vector<double>{1, 0, 2}));
}

TEST(TriangularMultiSolve, InverseOfOneByOne) {
  std::vector<double> four = {4}, zero = {0}, x = {9};
  EXPECT_EQ(TriangularMultiSolve(TriangularMode::kInvertUpper, 1, 1, 1, 0, 1, four.data(), nullptr, x.data()),
            0);
  EXPECT_EQ(x[0], 0.25);
  EXPECT_EQ(TriangularMultiSolve(TriangularMode::kInvertUpper, 1, 1, 1, 0, 1, zero.data(), nullptr, x.data()),
            1);
  EXPECT_EQ(x[0], 0.0);
}

TEST(TriangularMultiSolve, InverseWithACountOtherThanTheOrderIsRefused) {
  std::vector<double> t(9, 1.0), x(9, 7.0);
  EXPECT_EQ(TriangularMultiSolve(TriangularMode::kInvertUpper, 3, 2, 3, 0, 3, t.data(), nullptr, x.data()),
            -1);
  EXPECT_EQ(x, std::vector<double>(9, 7.0));
  EXPECT_EQ(TriangularMultiSolve(TriangularMode::kPackedLowerGram, 3, 3, 2, 0, 0, t.data(), nullptr, nullptr),
            -1);
}

TEST(TriangularMultiSolve, InvertTransposeAndGramGiveThePackedInverseOfRtR) {
  std::vector<double> r = {2, 1, 0, 1};
  std::vector<double> x(4, 0.0);
  ASSERT_EQ(TriangularMultiSolve(TriangularMode::kInvertUpper, 2, 2, 2, 0, 2, r.data(), nullptr, x.data()),
            0);
  EXPECT_EQ(x, (std::vector<double>{0.5, -0.5, 0, 1}));
  ASSERT_EQ(TriangularMultiSolve(TriangularMode::kTranspose, 2, 2, 2, 0, 0, x.data(), nullptr, nullptr), 0);
  EXPECT_EQ(x, (std::vector<double>{0.5, 0, -0.5, 1}));
  ASSERT_EQ(TriangularMultiSolve(TriangularMode::kPackedLowerGram, 2, 2, 2, 0, 0, x.data(), nullptr, nullptr),
            0);
  // (R'R)^-1 with R'R = [[4, 2], [2, 2]]: [[0.5, -0.5], [-0.5, 1]].
  EXPECT_DOUBLE_EQ(x[0], 0.5);
  EXPECT_DOUBLE_EQ(x[1], -0.5);
  EXPECT_DOUBLE_EQ(x[2], 1.0);
}

}  // namespace
}  // namespace kestrel::diagnostics_test
