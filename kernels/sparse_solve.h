#pragma once
// Solves and products with a sparse Cholesky factor (P A P' = L L') and with
// the sparse symmetric matrix itself, in the row-indexed storage of
// kernels/sparse_cholesky.h. Everything works in place on the caller's
// vector; permutations are applied by following their cycles, without work
// space (perm is modified while a call runs and restored before it returns).
//
// The `form` routines take a map: with form != 0 it is the factor-order mask
// maskF and the vector is the compressed vector of the kept variables; with
// form == 0 it is the permutation (empty for none) and the vector has n
// elements. The half solves and the factor products move a vector into factor
// order by b_f[f] = b[perm[f]] and back by b[perm[f]] = x_f[f]; the full
// solve moves it by b_f[perm[i]] = b[i] and back by b[i] = x_f[perm[i]].
#include <span>

namespace kestrel {

// b := A^-1 b through L L' and perm.
void SparseCholeskySolve(int n, std::span<int> perm, std::span<const int> Lindex,
                         std::span<const double> Lvalues, std::span<double> b);

// The same over the variables that maskF keeps; b is the compressed vector.
void SparseCholeskySolveMasked(int n, std::span<const int> maskF, std::span<const int> Lindex,
                               std::span<const double> Lvalues, std::span<double> b) noexcept;

// b := L^-1 b.
void SparseForwardSolve(int form, int n, std::span<int> map, std::span<const int> Lindex,
                        std::span<const double> Lvalues, std::span<double> b);

// b := L'^-1 b.
void SparseBackwardSolve(int form, int n, std::span<int> map, std::span<const int> Lindex,
                         std::span<const double> Lvalues, std::span<double> b);

// y := A x over the variables that the mask (variable order; empty for none)
// keeps.
void SparseSymmetricProduct(std::span<const int> mask, int n, std::span<const int> Aindex,
                            std::span<const double> Avalues, std::span<const double> x,
                            std::span<double> y) noexcept;

// x := L x, with L's true diagonal 1/Lvalues[i].
void SparseFactorProduct(int form, int n, std::span<int> map, std::span<const int> Lindex,
                         std::span<const double> Lvalues, std::span<double> x);

// x := L' x.
void SparseFactorTransposeProduct(int form, int n, std::span<int> map, std::span<const int> Lindex,
                                  std::span<const double> Lvalues, std::span<double> x);

}  // namespace kestrel
