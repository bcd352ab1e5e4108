#pragma once
// Pieces shared by the AVX2 row kernels (the dense and the zero-skipping
// fitted values, the magnitude scans): the missing-value test of four
// doubles at once, and the scalar end of a fitted value.
#include <immintrin.h>

#include <cstddef>

#include "kernels/vector_kernels.h"

namespace kestrel {

// The lanes of `values` that hold a missing value, or-ed into `missing`;
// `missing_bits` holds kMissingValueMask in every lane (the caller makes it
// once). A lane is missing when every bit of the mask is set in it.
__attribute__((target("avx2"))) inline __m256i OrMissingLanes(__m256i missing, __m256d values,
                                                              __m256i missing_bits) noexcept {
  const __m256i top = _mm256_and_si256(_mm256_castpd_si256(values), missing_bits);
  return _mm256_or_si256(missing, _mm256_cmpeq_epi64(top, missing_bits));
}

// The end of a fitted value x'b over the n - 1 design values of `xp` and the
// response xp[n - 1], once the vector loop has stopped at `k` with `sum` and
// its lanes' missing flags: the design values left are added in pairs, as
// FitDesignRow adds them, and the values from k on (the response too) are
// tested for a missing value.
__attribute__((target("avx2"))) inline FittedRow FinishFittedRow(const double* __restrict xp,
                                                                 const double* __restrict yp, std::size_t n,
                                                                 std::size_t k, double sum,
                                                                 __m256i missing) noexcept {
  const std::size_t terms = n - 1;
  bool tail_missing = false;
  for (std::size_t j = k; j < n; ++j) tail_missing |= IsMissingValue(xp[j]);
  for (; k + 2 <= terms; k += 2) sum += xp[k] * yp[k] + xp[k + 1] * yp[k + 1];
  if (k < terms) sum += xp[k] * yp[k];
  FittedRow out;
  out.fitted = sum;
  out.missing = tail_missing || _mm256_testz_si256(missing, missing) == 0;
  return out;
}

}  // namespace kestrel
