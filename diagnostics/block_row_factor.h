#pragma once
// The factor of a growing set of rows, updated a block of rows at a time.
//
// The rows wait in a block of their own (column after column, so that every
// pass over a column reads consecutive values); when it is full, or when the
// factor is read, [R; block] is re-triangularized with one Householder
// reflection per column over the whole block. Each reflection costs one
// norm and one division for all the block's rows, where a row-by-row update
// pays a square root and a division chain per row and column.
//
// Fits of fewer rows than a block never fill one: their rows are taken in
// one at a time by RowUpdateFactor when the factor is read, so that their
// factor keeps every bit it had before blocks were used. Once a block has
// filled, every later block is taken in whole; a factor read before its
// first block filled takes the rest of its rows one at a time too.
//
// Factor layout: that of RowUpdateFactor (for fits shorter than a block,
// exactly its factor); taken in by blocks, whatever the number of rows,
// that of RowUpdateFactor with at least as many rows as columns: row j holds
// column j's pivot row, a zero row for a column without one, and row
// `columns` stays zero. R'R is the sum of z z' over the rows, up to
// rounding; diagonal entries may be negative.
//
// Columns without a pivot: a column whose remaining norm over [R; block] is
// at most the tolerance times the column's own norm (over every row taken
// in so far, this block's included) when its block is taken in gets no
// pivot from that block (its remainder is taken as zero); a later block may
// give it one. Fits shorter than a block judge each row's update against
// the norms of all their rows. Judged against its own norm, a column's fate
// does not depend on its unit: a regressor measured in units of 1e-14, or
// a response of that size, is no more collinear than in units of 1; and a
// column collinear with earlier ones is found at every unit, where a fixed
// bound would drop a whole small column and keep the rounding left of a
// collinear large one. Multiplying a column by a power of 2 multiplies its
// column of the factor by the same power, bit for bit, so a test against
// the column's norm is the same as a fixed test on the column brought to
// unit size, with the factor itself left as it was.
// A block of r rows can give at most r new pivots: once they are all made,
// the block's remainders are rounding alone (the rows' span is used up),
// and the columns still without a pivot stay without one, as they would in
// a factor of the block's rows alone.
#include <cstdint>
#include <span>
#include <vector>

#include "diagnostics/test_regression.h"
#include "module/host/debug_assert.h"

namespace kestrel {

class BlockRowFactor {
 public:
  // The work matrix has leading dimension `ld` >= columns and at least
  // columns + 1 rows; `diagonal` receives the factor's diagonal. The block
  // holds `block_rows` rows (0: the default size).
  BlockRowFactor(std::span<double> matrix, std::span<double> diagonal, std::int32_t columns, std::int32_t ld,
                 double tolerance, std::int32_t block_rows = 0);

  // Zeroes the matrix and forgets the rows.
  void Clear();
  // Adds one row of `columns` values (the caller has checked it complete).
  void Push(std::span<const double> row) {
    KESTREL_ASSERT(row.size() >= static_cast<std::size_t>(columns_));
    double* slot = block_.data() + waiting_;
    for (std::int32_t j = 0; j < columns_; ++j) slot[static_cast<std::size_t>(j) * block_stride_] = row[j];
    if (++waiting_ == block_rows_) TakeInFullBlock();
  }
  // Takes in the rows still waiting; call it before reading the factor.
  void Finish() {
    if (waiting_ == 0) return;
    if (mode_ == Mode::kBlocks) {
      TakeInBlock();
    } else {
      mode_ = Mode::kOneByOne;
      TakeInOneByOne();
    }
  }

  // Entry (i, j) of the factor.
  double At(std::int32_t i, std::int32_t j) const {
    KESTREL_ASSERT(waiting_ == 0);
    return matrix_[Offset(i, j)];
  }
  std::int32_t columns() const { return columns_; }
  std::int32_t block_rows() const { return block_rows_; }

  // The rows a block holds by default: a few hundred, fewer for wide rows,
  // so that the block stays within the first-level cache.
  static std::int32_t DefaultBlockRows(std::int32_t columns);

 private:
  std::size_t Offset(std::int32_t i, std::int32_t j) const {
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(ld_) + static_cast<std::size_t>(j);
  }
  // How the rows are taken in: undecided until a block fills (blocks from
  // then on) or the factor is read first (one row at a time from then on,
  // so that the layout RowUpdateFactor leaves is only ever updated by it).
  enum class Mode { kUndecided, kBlocks, kOneByOne };

  void TakeInFullBlock() {
    if (mode_ == Mode::kOneByOne) {
      TakeInOneByOne();
    } else {
      mode_ = Mode::kBlocks;
      TakeInBlock();
    }
  }
  // The remaining norm at or below which a column of norm `column_norm`
  // is dropped.
  double DropThreshold(double column_norm) const;
  // The norm of rows 0 .. rows - 1 of column c of the factor.
  double FactorColumnNorm(std::int32_t c, std::int32_t rows) const;
  // Hands RowUpdateFactor each column's threshold, from its norm over the
  // rows taken in and the waiting ones.
  void SetOneByOneDropThresholds();
  // Re-triangularizes [R; waiting rows] and empties the block.
  void TakeInBlock();
  // Adds the waiting rows one at a time and empties the block.
  void TakeInOneByOne();
  double* BlockColumn(std::int32_t j) { return block_.data() + static_cast<std::size_t>(j) * block_stride_; }

  std::span<double> matrix_;
  std::span<double> diagonal_;
  std::int32_t columns_;
  std::int32_t ld_;
  double tolerance_;
  std::int32_t block_rows_;
  std::size_t block_stride_;
  std::vector<double> block_;            // column j of the waiting rows at j * block_stride_
  std::vector<double> drop_thresholds_;  // of the rows taken in one at a time
  std::int32_t waiting_ = 0;
  Mode mode_ = Mode::kUndecided;
  RowUpdateFactor one_row_;
  std::vector<double> row_;  // a waiting row gathered for one_row_
};

}  // namespace kestrel
