#pragma once
// The missing-value test of four doubles at once, shared by the AVX2 row
// kernels: a lane holds a missing value when every bit of the missing-value
// mask (kMissingValueMask, the sign, the exponent and the top of the
// fraction) is set in it.
#include <immintrin.h>

namespace kestrel {

// The lanes of `values` that hold a missing value, or-ed into `missing`;
// `missing_bits` holds the mask in every lane (the caller makes it once).
__attribute__((target("avx2"))) inline __m256i OrMissingLanes(__m256i missing, __m256d values,
                                                              __m256i missing_bits) noexcept {
  const __m256i top = _mm256_and_si256(_mm256_castpd_si256(values), missing_bits);
  return _mm256_or_si256(missing, _mm256_cmpeq_epi64(top, missing_bits));
}

}  // namespace kestrel
