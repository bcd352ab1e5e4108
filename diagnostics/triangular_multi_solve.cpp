/*
 * Solves upper triangular systems by back substitution and rearranges square factors in place,
 * with one entry point that switches on the mode. The two solving modes run SolveColumn once per
 * right-hand side, writing to x and leaving t alone; the transpose and the Gram product overwrite
 * t and ignore b and x. No state is kept between calls, so a chain of modes works purely through
 * the arrays the caller passes on.
 */
#include "diagnostics/triangular_multi_solve.h"

#include <cmath>
#include <utility>

namespace kestrel {

namespace {

std::ptrdiff_t At(std::int32_t i, std::int32_t stride, std::int32_t j) {
  return static_cast<std::ptrdiff_t>(i) * stride + j;
}

// Back substitution for column c of the right-hand side; `identity` takes
// the right-hand side as column c of the identity. Returns the zero pivots.
std::int32_t SolveColumn(std::int32_t n, std::int32_t ld, const double* t, const double* b,
                         std::int32_t stride_b, bool identity, double* x, std::int32_t stride_x,
                         std::int32_t c) {
  // Rows run from the last up, since row i needs the solved components j > i. A component zeroed
  // for a small pivot therefore adds nothing to the rows above it.
  std::int32_t zero_pivots = 0;
  for (std::int32_t i = n - 1; i >= 0; --i) {
    double value = identity ? (i == c ? 1.0 : 0.0) : b[At(i, stride_b, c)];
    for (std::int32_t j = n - 1; j > i; --j) value -= t[At(i, ld, j)] * x[At(j, stride_x, c)];
    const double pivot = t[At(i, ld, i)];
    if (std::fabs(pivot) < kZeroPivot) {
      x[At(i, stride_x, c)] = 0;
      ++zero_pivots;
    } else {
      x[At(i, stride_x, c)] = value / pivot;
    }
  }
  return zero_pivots;
}

void Transpose(std::int32_t n, std::int32_t ld, double* t) {
  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t j = 0; j < i; ++j) std::swap(t[At(i, ld, j)], t[At(j, ld, i)]);
  }
}

// Works in three passes inside t: the products go to the upper triangle, are mirrored to the
// lower, then packed. The mirror is needed because packing straight from the upper triangle would
// destroy unread values: for n = ld = 3, packed slot 2 is element (0, 2).
void PackedLowerGram(std::int32_t n, std::int32_t ld, double* t) {
  // Row s of L'L needs only entries of L in rows j >= s, on or below the
  // diagonal, so the upper triangle can take the results as they come.
  for (std::int32_t s = 0; s < n; ++s) {
    for (std::int32_t j = s; j < n; ++j) {
      double sum = 0;
      for (std::int32_t i = j; i < n; ++i) sum += t[At(i, ld, s)] * t[At(i, ld, j)];
      t[At(s, ld, j)] = sum;
    }
  }
  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t j = i + 1; j < n; ++j) t[At(j, ld, i)] = t[At(i, ld, j)];
  }
  // The write position i(i + 1)/2 + j never passes the read position i * ld + j when ld >= n, so
  // nothing is overwritten before it is read.
  std::ptrdiff_t packed = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t j = 0; j <= i; ++j) t[packed++] = t[At(i, ld, j)];
  }
}

}  // namespace

std::int32_t TriangularMultiSolve(TriangularMode mode, std::int32_t n, std::int32_t count, std::int32_t ld,
                                  std::int32_t stride_b, std::int32_t stride_x, double* t, const double* b,
                                  double* x) {
  switch (mode) {
    case TriangularMode::kBackSubstitute: {
      if (count < 1) return 0;
      std::int32_t zero_pivots = 0;
      for (std::int32_t c = 0; c < count; ++c)
        zero_pivots += SolveColumn(n, ld, t, b, stride_b, false, x, stride_x, c);
      // The pivots depend on T alone, so every column meets the same zeros: 2 zero pivots over 3
      // columns sum to 6 and return 2.
      return zero_pivots / count;
    }
    case TriangularMode::kInvertUpper: {
      if (count != n) return -1;
      if (n < 1) return 0;
      std::int32_t zero_pivots = 0;
      for (std::int32_t c = 0; c < n; ++c)
        zero_pivots += SolveColumn(n, ld, t, nullptr, 0, true, x, stride_x, c);
      return zero_pivots / n;
    }
    case TriangularMode::kTranspose:
      if (count != n) return -1;
      Transpose(n, ld, t);
      return 0;
    case TriangularMode::kPackedLowerGram:
      if (count != n || ld < n) return -1;
      PackedLowerGram(n, ld, t);
      return 0;
  }
  return -1;
}

}  // namespace kestrel
