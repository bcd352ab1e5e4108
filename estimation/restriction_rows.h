#pragma once
// The restriction indices of a bordered cross-product matrix, held apart
// from its leading block.
//
// A restricted least-squares fit sweeps the matrix of order c + N
//
//     [ X'X  X'y  R' ]
//     [ y'X  y'y  r' ]     (c = regressors and response, N equations R b = r)
//     [ R    r    0  ]
//
// Its leading block of order c is held as a packed matrix of its own; this
// record holds the rest that anything reads: row k is element (c + k, j) for
// j < c (the coefficients and right-hand side before the sweep, the swept
// row after it, its multiplier in the response column), and diagonal k is
// element (c + k, c + k) (zero before the sweep, the multiplier's variance
// factor after it). Elements between two different restrictions are not
// held: they are zero before the sweep, no pivot of the sweep or of a later
// regressor sweep reads them into anything else, and nothing reports them.
// So the storage grows with N times c, never with N squared.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "module/host/debug_assert.h"
#include "module/sizes.h"

namespace kestrel {

struct RestrictionRows {
  std::int32_t columns = 0;      // c: the leading block's order
  std::int32_t count = 0;        // N
  std::vector<double> rows;      // count x columns, row-major
  std::vector<double> diagonal;  // count

  // Holds `count` rows against `columns` indices, every element zero.
  void Assign(std::int32_t columns_given, std::int32_t count_given) {
    columns = columns_given;
    count = count_given;
    rows.assign(sizes::Count(columns) * sizes::Count(count), 0.0);
    diagonal.assign(sizes::Count(count), 0.0);
  }

  std::span<double> Row(std::int32_t k) {
    KESTREL_ASSERT(k >= 0 && k < count);
    return std::span<double>(rows).subspan(sizes::Count(k) * sizes::Count(columns), sizes::Count(columns));
  }
  std::span<const double> Row(std::int32_t k) const {
    KESTREL_ASSERT(k >= 0 && k < count);
    return std::span<const double>(rows).subspan(sizes::Count(k) * sizes::Count(columns),
                                                 sizes::Count(columns));
  }
  // Row k and its diagonal set to zero, for a writer to fill.
  std::span<double> ClearedRow(std::int32_t k) {
    const std::span<double> row = Row(k);
    std::fill(row.begin(), row.end(), 0.0);
    diagonal[sizes::Count(k)] = 0.0;
    return row;
  }
  // Element (columns + k, j) for j < columns.
  double& At(std::int32_t k, std::int32_t j) {
    KESTREL_ASSERT(k >= 0 && k < count && j >= 0 && j < columns);
    return rows[sizes::Count(k) * sizes::Count(columns) + sizes::Count(j)];
  }
  double At(std::int32_t k, std::int32_t j) const {
    KESTREL_ASSERT(k >= 0 && k < count && j >= 0 && j < columns);
    return rows[sizes::Count(k) * sizes::Count(columns) + sizes::Count(j)];
  }
  // How many doubles the record holds.
  std::size_t HeldDoubles() const { return rows.capacity() + diagonal.capacity(); }
};

// SweepStep (kernels/sweep_step.h) on pivot k < rows.columns of the matrix
// whose leading block is `block` (packed, order rows.columns) and whose
// restriction rows are `rows`: the block takes the step itself, each row and
// diagonal the same arithmetic the step gives them in the whole matrix.
// status holds rows.columns + rows.count characters; work is
// 2 rows.columns doubles. Returns whether the step was taken (the pivot passed `tol`).
bool SweepStepWithRestrictions(std::span<double> block, RestrictionRows& rows, int k, std::span<char> status,
                               std::span<double> work, double tol);

// Zeroes row and column j of the block and the rows' column j.
void ZeroColumnWithRestrictions(std::span<double> block, RestrictionRows& rows, int j);

}  // namespace kestrel
