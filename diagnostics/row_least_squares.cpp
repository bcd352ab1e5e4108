/*
 * Reduces rows to a triangular factor and answers regression questions from it. Rows enter through
 * AddRow, which also sums each column's squares; the solving methods then compare pivots with
 * those column norms. Reset has to clear the factor, the squares and the row count together, or
 * pivots would be judged on the scale of earlier rows.
 */
#include "diagnostics/row_least_squares.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "diagnostics/triangular_multi_solve.h"
#include "module/sizes.h"

namespace kestrel {

namespace {

// Only a column that vanishes exactly is dropped by the factor; the
// relative test of ZeroPivot decides the rest.
constexpr double kDropExactZeroOnly = 0.0;

}  // namespace

// factor_ is built on matrix_ and diagonal_, so those members must stay declared before it.
RowLeastSquares::RowLeastSquares(int width)
    : width_(width),
      matrix_(sizes::Count(width + 1) * sizes::Count(width)),
      diagonal_(sizes::Count(width)),
      column_squares_(sizes::Count(width)),
      factor_(matrix_, diagonal_, width, width, kDropExactZeroOnly),
      inverse_row_(sizes::Count(width)) {}

void RowLeastSquares::Reset() {
  factor_.Clear();
  std::fill(column_squares_.begin(), column_squares_.end(), 0.0);
  rows_ = 0;
}

void RowLeastSquares::AddRow(std::span<const double> row) {
  for (int j = 0; j < width_; ++j)
    column_squares_[sizes::Count(j)] += row[sizes::Count(j)] * row[sizes::Count(j)];
  factor_.Push(row.first(sizes::Count(width_)));
  ++rows_;
}

bool RowLeastSquares::ZeroPivot(int j, double tolerance) const {
  const double pivot = std::fabs(R(j, j));
  // With a column square sum of 400 and a tolerance of 1e-8, a pivot up to 2e-7 counts as zero;
  // the floor kZeroPivot applies whatever the tolerance.
  return pivot < kZeroPivot || pivot <= tolerance * std::sqrt(column_squares_[sizes::Count(j)]);
}

int RowLeastSquares::Solve(int columns, std::span<double> beta, double tolerance) const {
  const int response = width_ - 1;
  int zero_pivots = 0;
  // Runs from the last column back because each step needs the coefficients to its right, which
  // are final by then.
  for (int i = columns - 1; i >= 0; --i) {
    double sum = R(i, response);
    for (int j = i + 1; j < columns; ++j) sum -= R(i, j) * beta[sizes::Count(j)];
    if (ZeroPivot(i, tolerance)) {
      beta[sizes::Count(i)] = 0.0;
      ++zero_pivots;
    } else {
      beta[sizes::Count(i)] = sum / R(i, i);
    }
  }
  return zero_pivots;
}

double RowLeastSquares::ResidualSquareSum(int columns) const {
  const int response = width_ - 1;
  double sum = 0.0;
  for (int i = columns; i < width_; ++i) sum += R(i, response) * R(i, response);
  return sum;
}

double RowLeastSquares::InverseLeadingElement(int columns, double tolerance) const {
  // Row 0 of R^-1 (upper triangular): v R = e_0, solved left to right;
  // [(R'R)^-1](0,0) = |row 0 of R^-1|^2.
  double sum = 0.0;
  std::vector<double>& v = inverse_row_;
  // For R = [2 1; 0 4], v becomes 0.5 and -0.125, and the sum is 0.25 + 0.015625 = 0.265625.
  for (int j = 0; j < columns; ++j) {
    if (ZeroPivot(j, tolerance)) return 0.0;
    double acc = j == 0 ? 1.0 : 0.0;
    for (int i = 0; i < j; ++i) acc -= v[sizes::Count(i)] * R(i, j);
    const double value = acc / R(j, j);
    v[sizes::Count(j)] = value;
    sum += value * value;
  }
  return sum;
}

}  // namespace kestrel
