#pragma once
// A power of 2 that brings a series of mean square s2 near unit size.
//
// Multiplying by a power of 2 is exact, and the ARCH statistics do not
// change when every residual is multiplied by the same factor; residuals far
// from unit size, though, have squares or fourth powers beyond the range of
// a double (order 1e80) or below the absolute tolerances of the tests (order
// 1e-8 and smaller). The tests therefore work on e(t) times this factor.
#include <cmath>

#include "kernels/vector_kernels.h"

namespace kestrel {

inline double UnitScaleForMeanSquare(double mean_square) {
  if (!(mean_square > 0) || IsNonFinite(mean_square)) return 1.0;
  return std::ldexp(1.0, -(std::ilogb(mean_square) / 2));
}

}  // namespace kestrel
