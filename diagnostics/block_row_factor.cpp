#include "diagnostics/block_row_factor.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "kernels/vector_kernels.h"
#include "module/sizes.h"

namespace kestrel {

namespace {

// The block's rows' values of one column: the block holds few enough rows
// that its columns stay in the first-level cache.
constexpr std::int32_t kBlockBytes = 32 * 1024;
constexpr std::int32_t kMostBlockRows = 256;
constexpr std::int32_t kFewestBlockRows = 16;

// Sums of squares at least this large lost nothing to squares that
// underflowed: a block's few hundred squares below the smallest normal
// number are 2^-100 of it at most. Below it (or on overflow) the values are
// scaled by a power of two first.
const double kSafeSquareSum = std::ldexp(1.0, -900);

// Sum of x_i y_i over n values, in four running sums that are added at the
// end in a fixed order, so that the loop runs on vector registers.
double BlockDot(const double* x, const double* y, std::int32_t n) {
  double sum[4] = {0.0, 0.0, 0.0, 0.0};
  std::int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (std::int32_t lane = 0; lane < 4; ++lane) sum[lane] += x[i + lane] * y[i + lane];
  }
  double tail = 0.0;
  for (; i < n; ++i) tail += x[i] * y[i];
  return ((sum[0] + sum[1]) + (sum[2] + sum[3])) + tail;
}

// y := y + t x over n values.
void BlockAxpy(double* y, const double* x, double t, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) y[i] += t * x[i];
}

// The Euclidean norm of (pivot, x_0 .. x_{n-1}) without overflow or harmful
// underflow: the plain sum of squares when it is safe, else the sum of the
// values scaled by a power of two (exactly) near the reciprocal of the
// largest.
double PivotAndColumnNorm(double pivot, const double* x, std::int32_t n) {
  const double squares = pivot * pivot + BlockDot(x, x, n);
  if (squares >= kSafeSquareSum && squares <= std::numeric_limits<double>::max()) return std::sqrt(squares);
  double largest = std::fabs(pivot);
  for (std::int32_t i = 0; i < n; ++i) largest = std::max(largest, std::fabs(x[i]));
  if (largest == 0.0 || !std::isfinite(largest)) return largest;
  const int exponent = std::ilogb(largest);
  const double down = std::ldexp(1.0, -exponent);
  double sum = (pivot * down) * (pivot * down);
  for (std::int32_t i = 0; i < n; ++i) sum += (x[i] * down) * (x[i] * down);
  return std::ldexp(std::sqrt(sum), exponent);
}

}  // namespace

std::int32_t BlockRowFactor::DefaultBlockRows(std::int32_t columns) {
  const std::int32_t fitting = kBlockBytes / static_cast<std::int32_t>(sizeof(double)) / std::max(1, columns);
  return std::clamp(fitting, kFewestBlockRows, kMostBlockRows);
}

BlockRowFactor::BlockRowFactor(std::span<double> matrix, std::span<double> diagonal, std::int32_t columns,
                               std::int32_t ld, double tolerance, std::int32_t block_rows)
    : matrix_(matrix),
      diagonal_(diagonal),
      columns_(columns),
      ld_(ld),
      tolerance_(tolerance),
      block_rows_(block_rows > 0 ? block_rows : DefaultBlockRows(columns)),
      block_stride_(sizes::Count(block_rows_)),
      block_(sizes::Count(columns) * block_stride_),
      drop_thresholds_(sizes::Count(columns)),
      one_row_(matrix, diagonal, columns, ld, tolerance),
      row_(sizes::Count(columns)) {
  KESTREL_ASSERT(columns_ >= 1 && ld_ >= columns_);
  KESTREL_ASSERT(matrix_.size() >=
                 sizes::Count(columns_ + 1) * sizes::Count(ld_) - sizes::Count(ld_ - columns_));
  KESTREL_ASSERT(diagonal_.size() >= sizes::Count(columns_));
}

void BlockRowFactor::Clear() {
  one_row_.Clear();
  waiting_ = 0;
  mode_ = Mode::kUndecided;
}

double BlockRowFactor::DropThreshold(double column_norm) const {
  // A column with an infinite value has no size to judge against.
  return std::isfinite(column_norm) ? tolerance_ * column_norm : tolerance_;
}

double BlockRowFactor::FactorColumnNorm(std::int32_t c, std::int32_t rows) const {
  return EuclideanNorm(rows, ld_, matrix_.data() + Offset(0, c));
}

void BlockRowFactor::SetOneByOneDropThresholds() {
  for (std::int32_t j = 0; j < columns_; ++j) {
    // Rows 0 .. j of R hold column j over the rows taken in before (a row
    // of R never has an entry left of its pivot's column); the waiting
    // rows add theirs.
    const double taken_in = FactorColumnNorm(j, j + 1);
    drop_thresholds_[sizes::Count(j)] = DropThreshold(PivotAndColumnNorm(taken_in, BlockColumn(j), waiting_));
  }
  one_row_.SetDropThresholds(drop_thresholds_);
}

void BlockRowFactor::TakeInOneByOne() {
  SetOneByOneDropThresholds();
  for (std::int32_t i = 0; i < waiting_; ++i) {
    for (std::int32_t j = 0; j < columns_; ++j) row_[sizes::Count(j)] = BlockColumn(j)[i];
    one_row_.Push(row_);
  }
  one_row_.Finish();
  waiting_ = 0;
}

void BlockRowFactor::TakeInBlock() {
  const std::int32_t rows = waiting_;
  waiting_ = 0;
  const std::int32_t n = columns_;
  // New pivots the block can still give: each one takes a dimension of the
  // span of the block's rows.
  std::int32_t fresh = rows;
  for (std::int32_t c = 0; c < n; ++c) {
    double* top = matrix_.data() + Offset(c, 0);
    double* x = BlockColumn(c);
    const bool had_pivot = top[c] != 0.0;
    if (!had_pivot && fresh == 0) continue;
    const double norm = PivotAndColumnNorm(top[c], x, rows);
    // The reflections keep each column's norm: the column over every row
    // taken in, this block's included, has the entries of R above the
    // pivot and this remainder.
    const double column_norm = std::hypot(FactorColumnNorm(c, c), norm);
    // The column's remainder in this block is taken as zero.
    if (norm <= DropThreshold(column_norm)) continue;
    // The reflection I - v v' / v_0 with v = (top[c], x) / s + e_0 takes
    // the column to (-s, 0, ...); v_0 = 1 + |top[c]| / norm lies in [1, 2].
    const double s = top[c] >= 0 ? norm : -norm;
    const double inverse = 1.0 / s;
    const double v0 = top[c] * inverse + 1.0;
    for (std::int32_t i = 0; i < rows; ++i) x[i] *= inverse;
    for (std::int32_t later = c + 1; later < n; ++later) {
      double* y = BlockColumn(later);
      const double t = -(v0 * top[later] + BlockDot(x, y, rows)) / v0;
      if (t == 0) continue;
      top[later] += t * v0;
      BlockAxpy(y, x, t, rows);
    }
    top[c] = -s;
    if (!had_pivot) --fresh;
  }
  for (std::int32_t c = 0; c < n; ++c) diagonal_[sizes::Count(c)] = matrix_[Offset(c, c)];
}

}  // namespace kestrel
