/*
 * Solves least squares from rows fed one at a time, keeping only an upper-triangular factor with
 * the response in its last column. AddRow rotates each row into the factor and adds to the column
 * sums of squares, against which ZeroPivot later judges the diagonal. Solve, ResidualSquareSum and
 * InverseLeadingElement read the factor without changing it, so one pass over the rows serves fits
 * on any number of leading columns. Reset must come between two separate problems.
 */
#include "diagnostics/givens_least_squares.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kestrel {

namespace {
constexpr double kZeroPivot = 1.491668147e-154;
}

GivensLeastSquares::GivensLeastSquares(int width)
    : width_(width),
      factor_(static_cast<std::size_t>(width) * static_cast<std::size_t>(width)),
      column_squares_(static_cast<std::size_t>(width)),
      row_(static_cast<std::size_t>(width)),
      inverse_row_(static_cast<std::size_t>(width)) {}

void GivensLeastSquares::Reset() {
  std::fill(factor_.begin(), factor_.end(), 0.0);
  std::fill(column_squares_.begin(), column_squares_.end(), 0.0);
  rows_ = 0;
}

void GivensLeastSquares::AddRow(std::span<const double> row) {
  std::copy(row.begin(), row.begin() + width_, row_.begin());
  // Summed before the rotations below overwrite row_, since ZeroPivot needs the norms of the
  // original columns.
  for (int j = 0; j < width_; ++j) column_squares_[static_cast<std::size_t>(j)] += row_[j] * row_[j];
  for (int j = 0; j < width_; ++j) {
    const double b = row_[static_cast<std::size_t>(j)];
    // Nothing to eliminate. Skipping also avoids 0 / 0 when the diagonal is zero too.
    if (b == 0.0) continue;
    double* r = factor_.data() + static_cast<std::size_t>(j * width_);
    const double a = r[j];
    // For a = 3 and b = 4, h = 5, c = 0.6 and s = 0.8, which turns the pair into (5, 0).
    const double h = std::hypot(a, b);
    const double c = a / h;
    const double s = b / h;
    r[j] = h;
    row_[static_cast<std::size_t>(j)] = 0.0;
    for (int m = j + 1; m < width_; ++m) {
      const double rm = r[m];
      const double xm = row_[static_cast<std::size_t>(m)];
      r[m] = c * rm + s * xm;
      row_[static_cast<std::size_t>(m)] = -s * rm + c * xm;
    }
  }
  ++rows_;
}

bool GivensLeastSquares::ZeroPivot(int j, double tolerance) const {
  const double pivot = std::fabs(R(j, j));
  // The absolute floor catches a column of zeros even when the tolerance is 0.
  return pivot < kZeroPivot || pivot <= tolerance * std::sqrt(column_squares_[static_cast<std::size_t>(j)]);
}

int GivensLeastSquares::Solve(int columns, std::span<double> beta, double tolerance) const {
  const int response = width_ - 1;
  int zero_pivots = 0;
  for (int i = columns - 1; i >= 0; --i) {
    double sum = R(i, response);
    for (int j = i + 1; j < columns; ++j) sum -= R(i, j) * beta[static_cast<std::size_t>(j)];
    if (ZeroPivot(i, tolerance)) {
      // A dependent column gets coefficient 0 and so drops out of the rows above. The caller
      // learns of it only through the returned count.
      beta[static_cast<std::size_t>(i)] = 0.0;
      ++zero_pivots;
    } else {
      beta[static_cast<std::size_t>(i)] = sum / R(i, i);
    }
  }
  return zero_pivots;
}

double GivensLeastSquares::ResidualSquareSum(int columns) const {
  const int response = width_ - 1;
  double sum = 0.0;
  // Starting at `columns` also counts what the left-out regressors would explain. With width 4 and
  // columns 2 the sum is R(2,3)^2 + R(3,3)^2.
  for (int i = columns; i < width_; ++i) sum += R(i, response) * R(i, response);
  return sum;
}

double GivensLeastSquares::InverseLeadingElement(int columns, double tolerance) const {
  // Row 0 of R^-1 (upper triangular): v R = e_0, solved left to right;
  // [(R'R)^-1](0,0) = |row 0 of R^-1|^2.
  double sum = 0.0;
  std::vector<double>& v = inverse_row_;
  for (int j = 0; j < columns; ++j) {
    // A true result is strictly positive, so 0 marks a singular leading block.
    if (ZeroPivot(j, tolerance)) return 0.0;
    double acc = j == 0 ? 1.0 : 0.0;
    for (int i = 0; i < j; ++i) acc -= v[static_cast<std::size_t>(i)] * R(i, j);
    const double value = acc / R(j, j);
    v[static_cast<std::size_t>(j)] = value;
    sum += value * value;
  }
  return sum;
}

}  // namespace kestrel
