#pragma once
// Kernels on packed symmetric storage (lower triangle by rows, element (i, j),
// j <= i, at i(i+1)/2 + j) for the optimiser's Hessians: products over an
// index list, deleting a row and column or compressing to the free indexes,
// and gathering the free submatrix. None keeps state or allocates.
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrel::optimizer {

// Position of element (i, j) of a packed symmetric matrix (either order).
constexpr std::size_t PackedIndex(int i, int j) {
  return i >= j ? static_cast<std::size_t>(i) * (i + 1) / 2 + j
                : static_cast<std::size_t>(j) * (j + 1) / 2 + i;
}
constexpr std::size_t PackedSize(int n) { return n > 0 ? static_cast<std::size_t>(n) * (n + 1) / 2 : 0; }

// y = A x. With a list, A is the full packed matrix and the product is over
// the principal submatrix of rows and columns list[0 .. n-1], in list order;
// without one (empty) A is of order n. y is overwritten; x and y are distinct.
// n <= 0 does nothing.
void MultiplyPackedSymmetric(int n, std::span<const std::int32_t> list, std::span<const double> A,
                             std::span<const double> x, std::span<double> y);

// Edit modes of EditPackedMatrix.
inline constexpr int kEditDelete = 1;
inline constexpr int kEditCompress = 3;

// Mode 1 deletes row and column k of the packed matrix A of order n in place
// (the first (n-1)n/2 positions then hold the matrix of order n-1). Mode 3
// keeps the rows and columns whose flag is 0 and packs them to the front.
void EditPackedMatrix(int mode, int n, int k, std::span<const std::int32_t> flags, std::span<double> A);

// The free rows and columns of H (packed, n) into `out` (packed, nf), H left
// as it is: mode 0 of GatherFreeSubmatrix with `out` apart from H.
void CopyFreeSubmatrix(int n, int nf, std::span<const std::int32_t> list, std::span<const double> H,
                       std::span<double> out);

// Gathers the free submatrix over list[0 .. nf-1] of the Hessian H of order n.
// Mode 2: H is a diagonal (n entries); work (n doubles) receives a copy first
// and out is the packed diagonal matrix of order nf (out may be H). Other
// modes: H packed; with out distinct from H, out(i, j) = H(list[i], list[j]);
// with out == H the array is reordered in place along the list, which must
// then be a permutation of 0 .. n-1 with the free indexes first in
// increasing order, using work and work2 (n doubles each) as row buffers.
// Returns 0, or kInconsistent when an in-place list entry lies outside
// 0 .. n-1 (the array is then unchanged).
[[nodiscard]] int GatherFreeSubmatrix(int mode, int n, int nf, std::span<std::int32_t> list,
                                      std::span<double> H, std::span<double> out, std::span<double> work,
                                      std::span<double> work2);

}  // namespace kestrel::optimizer
