#pragma once
// Triangular solves of the regression tests on the factor R of
// diagnostics/test_regression.h.
//
// Matrices are dense and row-major: element (i, j) of the n x n matrix T is
// T[i * ld + j]. Right-hand sides and solutions are columns inside row-major
// arrays: value i of column c is B[i * stride_b + c], X[i * stride_x + c].
// A pivot whose magnitude is below kZeroPivot counts as zero: the component
// it would divide becomes 0 and is counted, and the substitution goes on.
//
// Modes:
//   kBackSubstitute (1)  X = T^-1 B for `count` right-hand sides (upper
//                        triangle of T); returns the zero pivots met summed
//                        over the right-hand sides, divided by count (0 when
//                        count < 1).
//   kInvertUpper (3)     X = T^-1 (upper triangle; X's strict lower part
//                        comes out 0); count must equal n (else -1); returns
//                        the zero pivots summed over the columns divided by n.
//   kTranspose (9)       T := T' in place; count must equal n (else -1).
//   kPackedLowerGram (8) T := L'L in packed storage at the start of T (lower
//                        triangle row by row, (i, j) with j <= i at
//                        i(i + 1)/2 + j), L the lower triangle of T; count
//                        must equal n and ld be at least n (else -1).
// Modes 3, 9, 8 applied in turn to R_xx give (R_xx' R_xx)^-1 = (X'X)^-1 in
// packed storage; mode 1 with the column r = Q'y gives the coefficients.
#include <cstdint>

#include "module/machine_constants.h"

namespace kestrel {

enum class TriangularMode : std::int32_t {
  kBackSubstitute = 1,
  kInvertUpper = 3,
  kPackedLowerGram = 8,
  kTranspose = 9,
};

inline constexpr double kZeroPivot = machine::kRootSmallestNormalTenDigits;

[[nodiscard]] std::int32_t TriangularMultiSolve(TriangularMode mode, std::int32_t n, std::int32_t count,
                                                std::int32_t ld, std::int32_t stride_b, std::int32_t stride_x,
                                                double* t, const double* b, double* x);

}  // namespace kestrel
