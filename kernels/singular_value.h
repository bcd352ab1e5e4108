#pragma once
// Singular value decomposition of a dense matrix by the Golub-Reinsch method:
// Householder reduction to upper bidiagonal form, implicit-shift QR on the
// bidiagonal, then a fixed sign convention and descending order.
//
// Matrices are row-major: A is m x n with row stride n, V is n x n.
#include <span>

#include "module/machine_constants.h"

namespace kestrel {

// Tests against exact zero in the textbook method test against this (one
// unit above the smallest normal double) so that tiny divisors are avoided.
inline constexpr double kSvdTiny = machine::kSmallestNormalDecimal;
inline constexpr double kSvdEpsilon = machine::kUnitRoundoffDecimal;
// QR sweeps allowed per singular value before the decomposition gives up.
inline constexpr int kSvdMaxIterations = 50;

// Factors A = U diag(s) V'. On success (result 0) A holds U (m x n; column k
// the left singular vector of s_k), V the right singular vectors (column k),
// s the singular values in descending order; each pair of vectors has the
// sign that makes the sum of its components positive (or, when that sum is
// nearly 0, its largest component). e is n doubles of scratch.
// On failure the result is -(k+1) when the iteration for singular value k did
// not converge, or 1 when the final residual check failed; the outputs are
// then incomplete.
[[nodiscard]] int SingularValueDecomposition(int m, int n, std::span<double> a, std::span<double> v,
                                             std::span<double> s, std::span<double> e);

// The three stages, exposed for tests and for callers that need one stage.
double Bidiagonalize(int m, int n, std::span<double> a, std::span<double> v, std::span<double> s,
                     std::span<double> e);
[[nodiscard]] int DiagonalizeBidiagonal(int m, int n, std::span<double> a, std::span<double> v,
                                        std::span<double> s, std::span<double> e, double norm);
void NormalizeSingularVectors(int m, int n, std::span<double> u, std::span<double> v, std::span<double> s);

}  // namespace kestrel
