#include "diagnostics/test_regression.h"

#include <algorithm>
#include <cmath>

#include "diagnostics/block_row_factor.h"
#include "kernels/vector_kernels.h"
#include "module/host/data_sets.h"
#include "module/host/debug_assert.h"
#include "module/sizes.h"

namespace kestrel {

namespace {

// Element (i, j) of a row-major block of leading dimension ld.
struct Block {
  double* a;
  std::int32_t ld;
  double& operator()(std::int32_t i, std::int32_t j) const {
    return a[static_cast<std::ptrdiff_t>(i) * ld + j];
  }
  double* Row(std::int32_t i) const { return a + static_cast<std::ptrdiff_t>(i) * ld; }
};

// Reflects column c's rows r .. m - 1 onto the pivot row and applies the
// reflection to the later columns. `s` is the signed norm of the column.
void ReflectColumn(const Block& a, std::int32_t r, std::int32_t c, std::int32_t m, std::int32_t n, double s) {
  for (std::int32_t i = r; i < m; ++i) a(i, c) /= s;
  a(r, c) += 1.0;
  const double pivot = a(r, c);
  for (std::int32_t later = c + 1; later < n; ++later) {
    double sum = 0;
    for (std::int32_t i = r; i < m; ++i) {
      const double v = a(i, c);
      if (v != 0) sum += v * a(i, later);
    }
    const double t = -sum / pivot;
    if (t == 0) continue;
    for (std::int32_t i = r; i < m; ++i) {
      const double v = a(i, c);
      if (v != 0) a(i, later) += t * v;
    }
  }
}

// The usual update [R; z]: in column c only the pivot row r and the last
// row can be nonzero, so the reflection touches those two rows alone. The
// arithmetic is that of ReflectColumn (the zero entries it skips are the
// ones left out here), so both give the same factor.
bool OnlyPivotAndLastRow(const Block& a, std::int32_t r, std::int32_t c, std::int32_t m) {
  if (m - r < 2) return false;
  for (std::int32_t i = r + 1; i < m - 1; ++i) {
    if (a(i, c) != 0) return false;
  }
  return true;
}

[[gnu::always_inline]] inline void ReflectPivotAndRow(double* top, double* last, std::int32_t c,
                                                      std::int32_t n, double s) {
  top[c] /= s;
  last[c] /= s;
  top[c] += 1.0;
  const double pivot = top[c];
  const double v_top = top[c];
  const double v_last = last[c];
  for (std::int32_t later = c + 1; later < n; ++later) {
    double sum = v_top * top[later];
    if (v_last != 0) sum += v_last * last[later];
    const double t = -sum / pivot;
    if (t == 0) continue;
    top[later] += t * v_top;
    if (v_last != 0) last[later] += t * v_last;
  }
}

void ReflectTwoRows(const Block& a, std::int32_t r, std::int32_t c, std::int32_t m, std::int32_t n,
                    double s) {
  ReflectPivotAndRow(a.Row(r), a.Row(m - 1), c, n, s);
}

// EuclideanNorm(2, step, x) of the two values a = x[0] and b = x[step] for a
// step other than 1, written out with the same operations in the same
// order: the same bits, without the call and the strided loops.
//
// The larger value's ratio is +-1 exactly and always counted (with a finite
// largest, reference + largest > reference), so the sum is 1 + ratio^2 of
// the other value in either order (0 + 1 and 0 + r^2 are exact and the sum
// of two terms does not depend on their order): one division, not two.
[[gnu::always_inline]] inline double PairNorm(double a, double b) {
  const double size_a = std::fabs(a);
  const double size_b = std::fabs(b);
  const double largest = std::max(size_a, size_b);
  if (largest == 0.0) return 0.0;
  const double reference = largest > 1.0 ? std::sqrt(largest) : largest;
  if (!std::isfinite(largest)) {
    double sum = 0.0;
    for (const double value : {a, b}) {
      if (reference + std::fabs(value) == reference) continue;
      const double ratio = value / largest;
      if (ratio + 1.0 == 1.0) continue;
      sum += ratio * ratio;
    }
    return largest * std::sqrt(sum);
  }
  double sum = 1.0;
  const double other = size_a >= size_b ? b : a;
  if (reference + std::fabs(other) != reference) {
    const double ratio = other / largest;
    if (ratio + 1.0 != 1.0) sum += ratio * ratio;
  }
  return largest * std::sqrt(sum);
}

// One new row's step at column c of a full factor in which no column can
// be dropped: the two-row step of TriangularizeRows (triangle_and_row, no
// column dropped before c, the pair norm written out), then the diagonal
// entry PlaceSquareFactor leaves. Reads and writes row c of the factor
// (`top`) from column c on and the new row from column c on.
inline void StepFullColumn(double* top, double* last, std::int32_t c, std::int32_t n) {
  const double norm = PairNorm(top[c], last[c]);
  const double s = top[c] >= 0 ? norm : -norm;
  ReflectPivotAndRow(top, last, c, n, s);
  top[c] = -s;
}

// The triangularization of AddRowsToQrFactor. With `triangle_and_row` the
// rows above the last hold a factor as this routine leaves it (zero left of
// the diagonal) and the last row the new one: while no column has been
// dropped, the rows between the pivot and the last are then zero in the
// pivot's column, so the two-row step needs no look at them, and the norm
// of the pair is written out (PairNorm). Without it every check is made and
// the norm called: the reference the written-out steps are tested against.
//
// `drop_threshold(c)` is the remaining norm at or below which column c is
// dropped.
template <typename DropThreshold>
void TriangularizeRows(double* a_data, double* w, std::int32_t m, std::int32_t n, std::int32_t ld,
                       DropThreshold drop_threshold, bool triangle_and_row);

// No column dropped, or m >= n after the rows were moved to their columns:
// row i holds column i's pivot, everything left of the diagonal is 0.
void PlaceSquareFactor(const Block& a, const double* w, std::int32_t m, std::int32_t n) {
  for (std::int32_t i = 0; i < m; ++i) {
    double* row = a.Row(i);
    if (i >= n) {
      std::fill_n(row, n, 0.0);
      continue;
    }
    std::fill_n(row, i, 0.0);
    row[i] = w[i];
  }
}

// Columns dropped with fewer rows than columns: the pivot rows stay packed
// one after the other (a staircase).
void PlaceStaircaseFactor(const Block& a, const double* w, std::int32_t m, std::int32_t n, std::int32_t lim) {
  std::int32_t q = 0;
  for (std::int32_t j = 0; j < lim && q < m; ++j) {
    a(q, j) = w[j];
    if (w[j] != 0) {
      ++q;
      if (q < m) std::fill_n(a.Row(q), j + 1, 0.0);
    }
  }
  for (std::int32_t i = q; i < m; ++i) std::fill_n(a.Row(i), n, 0.0);
}

}  // namespace

void AddRowsToQrFactor(double* a_data, double* w, std::int32_t m, std::int32_t n, std::int32_t ld,
                       double tol) {
  TriangularizeRows(
      a_data, w, m, n, ld, [tol](std::int32_t) { return tol; }, false);
}

namespace {

template <typename DropThreshold>
void TriangularizeRows(double* a_data, double* w, std::int32_t m, std::int32_t n, std::int32_t ld,
                       DropThreshold drop_threshold, bool triangle_and_row) {
  KESTREL_ASSERT(ld >= n);
  const Block a{a_data, ld};
  std::int32_t r = 0;
  std::int32_t dropped = 0;
  std::int32_t lim = std::min(m, n);
  for (std::int32_t c = 0; c < lim; ++c) {
    w[c] = 0;
    const bool two_rows = triangle_and_row && r == c ? m - r >= 2 : OnlyPivotAndLastRow(a, r, c, m);
    double norm = 0;
    if (two_rows) {
      const std::int32_t step = (m - 1 - r) * ld;
      norm = triangle_and_row && step != 1 ? PairNorm(a(r, c), a(m - 1, c))
                                           : EuclideanNorm(2, step, &a(r, c));
    } else if (r < m) {
      norm = EuclideanNorm(m - r, ld, &a(r, c));
    }
    if (norm <= drop_threshold(c)) {
      if (r < m) a(r, c) = 0;
      ++dropped;
      lim = std::min(n, m + dropped);
      continue;
    }
    const double s = a(r, c) >= 0 ? norm : -norm;
    if (two_rows) {
      ReflectTwoRows(a, r, c, m, n, s);
    } else {
      ReflectColumn(a, r, c, m, n, s);
    }
    w[c] = -s;
    ++r;
  }
  if (dropped == 0) {
    PlaceSquareFactor(a, w, m, n);
  } else if (m < n) {
    PlaceStaircaseFactor(a, w, m, n, lim);
  } else {
    // Each dropped column gets a zero row of its own: the rows from its
    // place down move one row further.
    for (std::int32_t c = 0; c < n; ++c) {
      if (w[c] != 0) continue;
      for (std::int32_t i = n - 2; i >= c; --i) std::copy_n(a.Row(i), n, a.Row(i + 1));
      std::fill_n(a.Row(c), n, 0.0);
    }
    PlaceSquareFactor(a, w, m, n);
  }
}

}  // namespace

RowUpdateFactor::RowUpdateFactor(std::span<double> matrix, std::span<double> diagonal, std::int32_t columns,
                                 std::int32_t ld, double tolerance)
    : matrix_(matrix),
      diagonal_(diagonal),
      columns_(columns),
      ld_(ld),
      drop_thresholds_(sizes::Count(columns), tolerance),
      pending_(sizes::Count(kInterleavedRows) * sizes::Count(columns)) {
  KESTREL_ASSERT(columns_ >= 1 && ld_ >= columns_);
  KESTREL_ASSERT(matrix_.size() >=
                 sizes::Count(columns_ + 1) * sizes::Count(ld_) - sizes::Count(ld_ - columns_));
  KESTREL_ASSERT(diagonal_.size() >= sizes::Count(columns_));
}

void RowUpdateFactor::Clear() {
  std::fill(matrix_.begin(), matrix_.end(), 0.0);
  stored_ = 0;
  pending_count_ = 0;
}

void RowUpdateFactor::Add(std::span<const double> row) {
  KESTREL_ASSERT(row.size() >= sizes::Count(columns_) && pending_count_ == 0);
  const std::int32_t place = std::min(stored_, columns_);
  std::copy_n(row.begin(), columns_, matrix_.begin() + static_cast<std::ptrdiff_t>(Offset(place, 0)));
  if (stored_ < columns_) ++stored_;
  const std::int32_t m = place < columns_ ? stored_ : columns_ + 1;
  // Once every column has its row the rows above the new one are the
  // factor the last update left.
  const std::span<const double> thresholds = drop_thresholds_;
  TriangularizeRows(
      matrix_.data(), diagonal_.data(), m, columns_, ld_,
      [thresholds](std::int32_t c) { return thresholds[sizes::Count(c)]; }, place == columns_);
}

void RowUpdateFactor::SetDropThresholds(std::span<const double> thresholds) {
  KESTREL_ASSERT(thresholds.size() >= sizes::Count(columns_) && pending_count_ == 0);
  std::copy_n(thresholds.begin(), columns_, drop_thresholds_.begin());
}

// A step's norm is at least the magnitude of the factor's diagonal entry
// (PairNorm(a, b) >= |a|), and the diagonal only grows, so while every
// diagonal entry is above its column's threshold no update can drop a
// column (the thresholds stay as they are while rows are pushed): each
// update then takes the two-row step at every column. A column dropped
// earlier leaves a zero diagonal entry, which keeps the rows on Add.
bool RowUpdateFactor::NoColumnCanDrop() const {
  if (stored_ < columns_ || ld_ < 2) return false;
  for (std::int32_t c = 0; c < columns_; ++c) {
    if (!(std::fabs(matrix_[Offset(c, c)]) > drop_thresholds_[sizes::Count(c)])) return false;
  }
  return true;
}

void RowUpdateFactor::Push(std::span<const double> row) {
  KESTREL_ASSERT(row.size() >= sizes::Count(columns_));
  const std::size_t width = sizes::Count(columns_);
  std::copy_n(row.begin(), columns_, pending_.begin() + static_cast<std::ptrdiff_t>(pending_count_ * width));
  if (++pending_count_ == kInterleavedRows) Finish();
}

void RowUpdateFactor::Finish() {
  const std::size_t width = sizes::Count(columns_);
  // The pushed rows are taken over here: Add refuses to run while rows wait
  // to be pushed, and the rows it takes below are already out of the queue.
  const std::int32_t pushed = pending_count_;
  pending_count_ = 0;
  std::int32_t done = 0;
  while (done < pushed && !NoColumnCanDrop()) {
    Add(std::span<const double>(pending_).subspan(sizes::Count(done) * width, width));
    ++done;
  }
  const std::int32_t group = pushed - done;
  if (group == 0) return;
  // Row g works on column s - g at step s: the rows' chains of divisions
  // and roots run side by side, each row reading row c of the factor only
  // after the row before has finished with it.
  const std::int32_t n = columns_;
  double* rows = pending_.data() + sizes::Count(done) * width;
  for (std::int32_t step = 0; step < n + group - 1; ++step) {
    const std::int32_t first = std::max(0, step - n + 1);
    const std::int32_t last = std::min(group - 1, step);
    for (std::int32_t g = first; g <= last; ++g) {
      const std::int32_t c = step - g;
      StepFullColumn(matrix_.data() + Offset(c, 0), rows + sizes::Count(g) * width, c, n);
    }
  }
  // The diagonal the last update leaves; its row below R stays zero.
  for (std::int32_t c = 0; c < n; ++c) diagonal_[sizes::Count(c)] = matrix_[Offset(c, c)];
}

bool IsCompleteRow(std::span<const double> row) {
  return std::none_of(row.begin(), row.end(), [](double v) { return std::isnan(v); });
}

TestRowReader::TestRowReader(SeriesTestCommon& request, std::int32_t first, std::int32_t last)
    : request_(request), width_(sizes::Count(request.regressor_count + request.response_count)) {
  const std::int32_t rows_there = request.rows_in_memory
                                      ? static_cast<std::int32_t>(request.row_buffer.size() /
                                                                  std::max<std::size_t>(1, width_))
                                      : request.nobs;
  next_ = std::max(0, first - 1);
  last_ = std::min({last, request.nobs, rows_there});
  if (request.rows_in_memory || next_ >= last_) return;
  const auto offset = static_cast<std::int64_t>(next_) * static_cast<std::int64_t>(width_ * sizeof(double));
  const int seek = HostFileSeek(request.row_file, offset);
  if (seek < 0) {
    request_.host_status = seek;
    failed_ = true;
  }
}

TestRowReader::Outcome TestRowReader::Next(std::span<const double>& row) {
  if (failed_) return Outcome::kFailed;
  if (next_ >= last_) return Outcome::kEnd;
  const std::size_t at = sizes::Count(next_) * width_;
  ++next_;
  if (request_.rows_in_memory) {
    row = std::span<const double>(request_.row_buffer).subspan(at, width_);
    return Outcome::kRow;
  }
  KESTREL_ASSERT(request_.work_row.size() >= width_);
  const int read = HostFileRead(request_.row_file, request_.work_row.data(),
                                static_cast<std::int64_t>(width_ * sizeof(double)));
  if (read < 0) {
    request_.host_status = read;
    failed_ = true;
    return Outcome::kFailed;
  }
  row = std::span<const double>(request_.work_row).first(width_);
  return Outcome::kRow;
}

std::int32_t FitTestRegression(SeriesTestCommon& request, RegressionTestResults& result) {
  const std::int32_t b = request.regressor_count + request.response_count;
  BlockRowFactor factor(request.work_matrix, request.work_vector, b, request.work_dim, request.tolerance);
  factor.Clear();
  result.rows_used = 0;
  TestRowReader reader(request, request.first_obs, request.last_obs);
  const series_test_status::Status read = ForEachCompleteTestRow(reader, [&](std::span<const double> row) {
    ++result.rows_used;
    factor.Push(row);
  });
  factor.Finish();
  return read == series_test_status::kSuccess ? 0 : 1;
}

double FittedResidualSquares(const SeriesTestCommon& request) {
  const std::size_t k = sizes::Count(request.regressor_count);
  const double rho = request.work_matrix[k * sizes::Count(request.work_dim) + k];
  return rho * rho;
}

double FittedResidualNorm(const SeriesTestCommon& request) {
  const std::size_t k = sizes::Count(request.regressor_count);
  return std::fabs(request.work_matrix[k * sizes::Count(request.work_dim) + k]);
}

}  // namespace kestrel
