#pragma once
// A fit that reproduces its response exactly leaves residuals that are the
// rounding noise of the cross-product sweep, which subtracts b'X'y from the
// response's own sum of squares: that noise is a few units of 2^-53 of the
// uncentred sum of squares, whatever the response's units and whether or
// not it varies (a constant response in a BY group has a total sum of
// squares of 0 about its mean, so the centred scale cannot tell). Tests on
// such residuals measure the noise, not the model.
#include "module/machine_constants.h"
#include "tables/fit_statistics.h"

namespace kestrel {

// A residual sum of squares at or below this many times the response's
// uncentred sum of squares is rounding noise: 64 * 2^-53, a residual size
// of about 1.2e-7 of the response's.
inline constexpr double kExactFitNoiseRatio = 64 * machine::kUnitRoundoff;

// True when the fit reproduces its response to the rounding level.
inline bool IsExactFit(const FitStatistics& fit) {
  return fit.observations_used > 0 && fit.uncorrected_tss > 0 &&
         fit.sse <= kExactFitNoiseRatio * fit.uncorrected_tss;
}

}  // namespace kestrel
