/*
 * Keeps a triangular regression factor up to date row by row and solves with it, working wholly in
 * storage the caller owns. RotateRowIntoFactor takes in rows, FactorColumnsCollinear tells whether
 * the leading triangle can be divided by, and the two solvers then substitute forward or backward.
 * The solvers do not test the diagonal themselves, so the collinearity check belongs before them.
 */
#include "diagnostics/givens_row_factor.h"

#include <cassert>
#include <cmath>
#include <cstddef>

namespace kestrel {

namespace {
using Index = std::size_t;
Index At(std::int32_t order, Index i, Index j) { return i * static_cast<Index>(order) + j; }
}  // namespace

void RotateRowIntoFactor(std::span<double> factor, std::int32_t order, std::span<double> row) {
  const Index n = static_cast<Index>(order);
  assert(factor.size() == n * n && row.size() == n);
  for (Index j = 0; j < n; ++j) {
    if (row[j] == 0.0) continue;
    double* rj = &factor[At(order, j, 0)];
    if (rj[j] == 0.0) {
      // An empty factor row (every earlier row had 0 here): the row moves in.
      for (Index l = j; l < n; ++l) rj[l] = row[l];
      return;
    }
    // A diagonal of 3 meeting a row entry of 4 gives rho = 5, and the first pass of the loop
    // stores 5 in the factor and 0 in the row.
    const double rho = std::hypot(rj[j], row[j]);
    const double c = rj[j] / rho;
    const double s = row[j] / rho;
    for (Index l = j; l < n; ++l) {
      // Both updates need the old factor value, so it is saved before being overwritten.
      const double top = rj[l];
      rj[l] = c * top + s * row[l];
      row[l] = c * row[l] - s * top;
    }
  }
}

bool FactorColumnsCollinear(std::span<const double> factor, std::int32_t order, std::int32_t k,
                            std::span<const double> column_sum_squares, double tolerance) {
  assert(k < order && column_sum_squares.size() >= static_cast<Index>(k));
  for (Index j = 0; j < static_cast<Index>(k); ++j) {
    // The absolute value matters because a row moved into an empty factor row keeps its sign, so a
    // diagonal can be negative.
    if (std::abs(factor[At(order, j, j)]) <= tolerance * std::sqrt(column_sum_squares[j])) return true;
  }
  return false;
}

void SolveFactorTransposed(std::span<const double> factor, std::int32_t order, std::span<const double> x,
                           std::span<double> z) {
  const Index k = z.size();
  assert(x.size() >= k && k < static_cast<Index>(order));
  for (Index j = 0; j < k; ++j) {
    double sum = x[j];
    // The transposed triangle is lower triangular, so z is solved from the first element on,
    // reading column j of the factor.
    for (Index l = 0; l < j; ++l) sum -= factor[At(order, l, j)] * z[l];
    z[j] = sum / factor[At(order, j, j)];
  }
}

void SolveFactorCoefficients(std::span<const double> factor, std::int32_t order, std::span<double> b) {
  const Index k = b.size();
  assert(k + 1 == static_cast<Index>(order));
  // The index is unsigned, so the test comes before the decrement; j runs from k - 1 down to 0,
  // and k = 0 does nothing.
  for (Index j = k; j-- > 0;) {
    double sum = factor[At(order, j, k)];
    for (Index l = j + 1; l < k; ++l) sum -= factor[At(order, j, l)] * b[l];
    b[j] = sum / factor[At(order, j, j)];
  }
}

}  // namespace kestrel
