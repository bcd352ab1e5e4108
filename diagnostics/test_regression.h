#pragma once
// Least squares by row updates for the regression tests.
//
// The tests fit the model's rows, or a range of them, without forming cross
// products: an upper-triangular factor R of the data matrix is kept up to
// date by re-triangularizing [R; new rows] with Householder reflections, a
// block of rows at a time (BlockRowFactor, diagnostics/block_row_factor.h).
// RowUpdateFactor below takes one row at a time; the engine's fits no
// longer use it.
//
// Factor layout (the request's work matrix, leading dimension h =
// work_dim, h + 1 rows): after a fit of the rows z = (x_1 .. x_k, y) with at
// least b = k + 1 complete rows, rows 0 .. b - 1 hold R with R'R = sum z z'
// over the rows used; entries left of the diagonal are 0 and row b is zero.
// With y last, R = [R_xx r; 0 rho]: rho^2 is the residual sum of squares of
// the fit of y on x. Diagonal entries may be negative. A column whose
// remaining norm is at most its threshold at its step is dropped: its
// diagonal entry and its row of R are zero. The engine's fits set the
// threshold to the tolerance times the column's own norm (BlockRowFactor),
// so that the request's tolerance is relative to each column's size.
#include <cstdint>
#include <span>
#include <vector>

#include "module/host/debug_assert.h"

#include "diagnostics/series_test_request.h"

namespace kestrel {

// Householder triangularization of the m x n block A (row i at A + i * ld)
// without column exchanges, dropping columns whose remaining norm is at
// most `tol`. On return the leading rows of A hold the factor (with m >= n:
// row j for column j, a zero row for a dropped column, rows n .. m - 1
// zero; with m < n: the pivot rows one after the other) and w[0 .. n - 1]
// its diagonal.
void AddRowsToQrFactor(double* a, double* w, std::int32_t m, std::int32_t n, std::int32_t ld, double tol);

// The factor of a growing set of rows of `columns` values in a work matrix
// of leading dimension `ld` and at least columns + 1 rows: rows are placed
// one by one while fewer than `columns` are stored, then each new row goes
// below R and [R; row] is re-triangularized.
class RowUpdateFactor {
 public:
  RowUpdateFactor(std::span<double> matrix, std::span<double> diagonal, std::int32_t columns, std::int32_t ld,
                  double tolerance);

  // Zeroes the matrix and forgets the rows.
  void Clear();
  // The remaining norm at or below which each column is dropped from now
  // on (`columns` values; the tolerance given to the constructor for every
  // column until this is called). No row may be waiting (see Push).
  void SetDropThresholds(std::span<const double> thresholds);
  // Adds one row of `columns` values (the caller has checked it complete).
  // No row may be waiting (see Push).
  void Add(std::span<const double> row);
  // Adds rows as Add does, every bit the same, a few at a time: the row
  // waits until kInterleavedRows have come (or Finish is called). Once the
  // factor is full and no column can be dropped, the waiting rows' updates
  // are interleaved (row g + 1 at column c - 1 while row g is at column c),
  // so that their chains of divisions and square roots overlap; the
  // arithmetic of every entry stays that of Add.
  void Push(std::span<const double> row);
  // Adds the rows still waiting; call it before reading the factor.
  void Finish();
  static constexpr std::int32_t kInterleavedRows = 8;

  // Entry (i, j) of the factor.
  double At(std::int32_t i, std::int32_t j) const {
    KESTREL_ASSERT(pending_count_ == 0);
    return matrix_[Offset(i, j)];
  }
  std::int32_t columns() const { return columns_; }
  std::int32_t ld() const { return ld_; }
  std::span<double> matrix() const { return matrix_; }

 private:
  std::size_t Offset(std::int32_t i, std::int32_t j) const {
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(ld_) + static_cast<std::size_t>(j);
  }

  bool NoColumnCanDrop() const;

  std::span<double> matrix_;
  std::span<double> diagonal_;
  std::int32_t columns_;
  std::int32_t ld_;
  std::vector<double> drop_thresholds_;  // one per column
  std::int32_t stored_ = 0;
  std::vector<double> pending_;  // kInterleavedRows rows of `columns` values
  std::int32_t pending_count_ = 0;
};

// Reads the request's rows in order, from memory or from the utility file
// (into work_row), one row of regressor_count + response_count values at a
// time.
class TestRowReader {
 public:
  enum class Outcome { kRow, kEnd, kFailed };

  // Positions the reader at row `first` (1-based) and reads up to row
  // `last`; the range is cut to the rows there are.
  TestRowReader(SeriesTestCommon& request, std::int32_t first, std::int32_t last);

  // The next row in `row`; kFailed after a failed file operation (its host
  // status is left in the request's host_status).
  Outcome Next(std::span<const double>& row);

 private:
  SeriesTestCommon& request_;
  std::int32_t next_ = 0;  // 0-based index of the next row
  std::int32_t last_ = 0;  // 0-based index past the last row
  std::size_t width_ = 0;
  bool failed_ = false;
};

// True when the row holds no NaN (every missing value is one).
bool IsCompleteRow(std::span<const double> row);

// Calls body(row) for every complete row the reader has left, in order.
// Returns kFileFailed when a read failed (the host's code is in the
// request's host_status), else kSuccess.
template <typename Body>
[[nodiscard]] series_test_status::Status ForEachCompleteTestRow(TestRowReader& reader, Body&& body) {
  std::span<const double> row;
  for (;;) {
    const TestRowReader::Outcome outcome = reader.Next(row);
    if (outcome == TestRowReader::Outcome::kEnd) return series_test_status::kSuccess;
    if (outcome == TestRowReader::Outcome::kFailed) return series_test_status::kFileFailed;
    if (!IsCompleteRow(row)) continue;
    body(row);
  }
}

// Fits rows first_obs .. last_obs of the request (1-based, inclusive; an
// empty range reads nothing) into the work matrix with columns
// regressor_count + response_count, skipping rows with a missing value, and
// sets the result's rows_used. Returns 0, or 1 when reading the utility
// file failed (host_status holds the host's code).
[[nodiscard]] std::int32_t FitTestRegression(SeriesTestCommon& request, RegressionTestResults& result);

// The residual sum of squares of the last fit: R[k][k]^2.
double FittedResidualSquares(const SeriesTestCommon& request);

// Its square root, |R[k][k]|, which is finite whenever the rows are.
double FittedResidualNorm(const SeriesTestCommon& request);

}  // namespace kestrel
