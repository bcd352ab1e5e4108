#pragma once
// The upper-triangular factor R of the rows [x y] of a regression, carried
// forward one row at a time by Givens rotations: after rows 1 .. t, R'R is
// their cross-product matrix and R's last column holds Q'y. Used by the
// recursive and BLUS residuals, which need the fit of every prefix of the
// rows without refitting (O(k^2) per row, nothing allocated).
//
// Storage: `order` x `order` row-major (order = k + 1), zero below the
// diagonal, all zero before the first row.
#include <cstdint>
#include <span>

namespace kestrel {

// Rotates `row` (order values, destroyed) into the factor.
void RotateRowIntoFactor(std::span<double> factor, std::int32_t order, std::span<double> row);

// True when one of the first k columns is collinear with those before it:
// its diagonal is at most `tolerance` times sqrt(column_sum_squares[j]), the
// column's norm over the rows taken in (a zero column counts as collinear).
bool FactorColumnsCollinear(std::span<const double> factor, std::int32_t order, std::int32_t k,
                            std::span<const double> column_sum_squares, double tolerance);

// Solves R_X' z = x for z (k values), R_X the leading k x k triangle, which
// must have no zero diagonal.
void SolveFactorTransposed(std::span<const double> factor, std::int32_t order, std::span<const double> x,
                           std::span<double> z);

// Solves R_X b = c for the coefficients b (k values), c the first k entries
// of the factor's last column.
void SolveFactorCoefficients(std::span<const double> factor, std::int32_t order, std::span<double> b);

}  // namespace kestrel
