#pragma once
// Packed symmetric storage and the leaf products on it.
//
// Every symmetric matrix of the module, and every lower-triangular factor, is
// held as the n(n+1)/2 doubles of its lower triangle, row after row:
// A(0,0); A(1,0), A(1,1); A(2,0), A(2,1), A(2,2); ... Element (i, j), j <= i,
// lies at i(i+1)/2 + j; row i starts at i(i+1)/2 and ends with its diagonal.
// A whole row i of the full matrix is row i of the packed storage up to the
// diagonal followed by column i below it.
//
// Dense matrices here are row-major: element (r, c) of a matrix with q
// columns at r q + c; k vectors of length n lie as k blocks of n doubles.
//
// None of these routines allocates; the caller passes all work arrays.
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrel {

// Number of doubles of a packed matrix of order n.
constexpr std::size_t PackedSize(int n) noexcept {
  return n <= 0 ? 0 : static_cast<std::size_t>(n) * static_cast<std::size_t>(n + 1) / 2;
}

// Position of element (i, j) for either order of the indices. The product
// M(M+1) is formed in 32-bit arithmetic, so the largest index M must keep it
// below 2^31.
constexpr int PackedIndex(int i, int j) noexcept {
  const int larger = i > j ? i : j;
  const int smaller = i > j ? j : i;
  return smaller + ((larger * (larger + 1)) >> 1);
}

// (A x)_i for a packed A of order x.size(): row i up to the diagonal, then
// down column i. An empty x gives 0. Takes the 4-wide or the 2-wide loop by
// the host's processor-feature word; both compute the same sum up to rounding.
double PackedRowDot(std::span<const double> packed, int i, std::span<const double> x) noexcept;
// The same with an explicit loop width (2 or 4), for callers that already
// know the width and for testing both paths.
double PackedRowDotWithWidth(std::span<const double> packed, int i, std::span<const double> x,
                             int width) noexcept;

// Row a of the full A times row b of the full B, both packed of order n.
double PackedRowRowDot(std::span<const double> a_packed, int a, std::span<const double> b_packed, int b,
                       int n) noexcept;

// P := P + a x x' over the stored lower triangle of P (order x.size()).
// Returns false and leaves P untouched when a or some x_i is a missing value
// or a == 0; true after the update. Rows whose x_i is 0 are skipped. Throws
// FloatingPointException when the update overflows or meets an invalid
// operation.
bool PackedRankOneUpdate(std::span<const double> x, double a, std::span<double> packed);

// P := P + sum_r x_r x_r' over the stored lower triangle of P (order n) for
// the `count` rows held one after another in `rows` (row r at r * n). Every
// element receives its additions in row order, each formed as
// PackedRankOneUpdate(x_r, 1.0, P) forms it, so the result is bit for bit
// that of `count` such calls; the rows stay in registers-sized pieces of P
// across the block instead of reloading P once per row; a block of mostly
// zero values (CLASS rows) is added at each row's nonzero pairs only, the
// products of a zero left out because adding them changes no element (an
// element holding -0 stays -0 there, where the one-row form may turn it
// into +0; the sums this routine serves start from +0 and never hold -0).
// The caller has screened the rows: none holds a missing value. Throws
// FloatingPointException when the update overflows or meets an invalid
// operation (after the whole block, where row-by-row calls would stop at the
// row that raised it).
void PackedRankRowsUpdate(std::span<const double> rows, std::size_t n, std::size_t count,
                          std::span<double> packed);

// P := P + x x' over the stored lower triangle of P (order x.size()) at the
// pairs of the listed positions only: `positions` lists, ascending, every
// position where x is not 0. For finite x this is PackedRankOneUpdate(x,
// 1.0, P) to the bit: the products of a zero that the full update adds are
// zeros, which change no element (an element holding -0 stays -0 here; the
// sums this routine serves start from +0 and never hold -0). The work is the
// square of the number of positions, whatever the length of x. Throws
// FloatingPointException when the update overflows.
void PackedRankListedUpdate(std::span<const double> x, std::span<const std::uint32_t> positions,
                            std::span<double> packed);

// k == 1: out[0] := x'Ax. k > 1: out := the packed k x k matrix X'AX, X being
// k vectors of length n. With accumulate the results are added to out.
// work (n doubles) is used only when k > 1. k <= 0 does nothing.
void PackedQuadraticForm(std::span<const double> a_packed, int n, std::span<const double> vectors, int k,
                         std::span<double> out, std::span<double> work, bool accumulate);

// T := A B A (packed, order n). T and work (n doubles) must not overlap A or B.
void MultiplyPackedTriple(int n, std::span<const double> a_packed, std::span<const double> b_packed,
                          std::span<double> t_packed, std::span<double> work) noexcept;

// P := lower triangle of U'V for m x p row-major U and V (P(j,k) = sum over
// rows of U(r,j) V(r,k), k <= j). P is zeroed first. Throws
// FloatingPointException on overflow or an invalid operation.
void PackedCrossProductRows(std::span<double> packed, std::span<const double> u, std::span<const double> v,
                            int p, int m);

// Computes row k of a lower Cholesky factor in place. On entry `factor` holds
// rows 0..k-1 of the factor followed by row k of the matrix being factored.
// Returns d = a_kk minus the sum of squares of the new off-diagonal elements;
// the new diagonal is sqrt(d) when d > tol, else 0. k < 0 returns 0.
double CholeskyAppendRow(int k, std::span<double> factor, double tol) noexcept;

// Applies the Householder reflections stored in the packed lower triangle H
// (order n; row i holds u = H(i,0..i-1) and h = H(i,i)) to each of the m
// vectors of length n in `vectors`, for i = 1..n-1 in increasing order.
void BackTransformVectors(int n, int m, std::span<const double> householder, std::span<double> vectors);

// Y := A B for row-major A (m x n), B (n x p), Y (m x p). n <= 0 gives zeros;
// m <= 0 or p <= 0 writes nothing. Y must not overlap A or B.
void MatrixProduct(std::span<double> y, std::span<const double> a, std::span<const double> b, int m, int n,
                   int p) noexcept;

// Shape of one operand of MatrixProductTransposed: a row-major matrix with
// its stored rows and columns, used as it is or transposed.
struct MatrixOperand {
  const double* data;
  int rows;
  int cols;
  bool transposed;
};

// Y := op(A) op(B), or Y += op(A) op(B) with accumulate. When the shapes do
// not conform, a 1 x 1 op(A) or op(B) scales the other operand; otherwise Y
// is left unchanged. Throws FloatingPointException on a fault in the library
// dot products.
void MatrixProductTransposed(double* y, bool accumulate, const MatrixOperand& a, const MatrixOperand& b);

}  // namespace kestrel
