#pragma once
// The pre-sample state of the conditional-variance recursion: what the ARCH
// and variance windows hold before the first row of a pass. Every pass that
// walks the rows under a variance model (the likelihood, its derivatives,
// the conditional variances of OUTPUT and of the graphs, the residual
// series) starts from this one routine, so that the derivatives belong to
// the objective the likelihood evaluates.
//
// s0 is the STARTUP parameter under STARTUP=ESTIMATE, else the preliminary
// fit's mean square error. Under STARTUP=INITONE/INITTWO the two given
// values fill the windows for every type. Otherwise:
//   GARCH, NELSONCAO    e^2: s0               h: (omega + s0 sum alpha) / (1 - sum beta)
//   GARCH, STATIONARY   e^2: v                h: v = omega / (1 - sum alpha - sum beta)
//   GARCH, other kinds  e^2: s0               h: s0
//   QGARCH/TGARCH/PGARCH e: missing           h: s0
//   EGARCH              e: missing            h: s0, or 1e-6 when s0 <= kTinyPositive
// The EGARCH pre-sample innovations are missing (their news terms are
// dropped), in the likelihood and in its derivatives alike.
#include <span>

#include "variance/parameter_layout.h"
#include "variance/recursion_state.h"

namespace kestrel::variance {

struct PresampleOutcome {
  bool ok = true;  // false: the STATIONARY denominator is not positive
  // The start-up values stored back for the printed results.
  double first = 0;
  double second = 0;
};

// The pre-sample variance s0 of the parameters.
double PresampleStart(const VarianceModelSettings& settings, const VarianceParameters& p);

// Prepares `state` for the first row of a pass: windows, residual ring (0),
// gap counter (1) and the coefficient tables by lag.
PresampleOutcome StartRecursion(const VarianceModelSettings& settings, const VarianceParameters& p,
                                RecursionState& state);

// The derivatives of the pre-sample values with respect to every parameter
// (n each): of the pre-sample variance, and of the pre-sample ARCH-window
// entry (e^2 for GARCH, e for the other types).
void PresampleDerivatives(const VarianceModelSettings& settings, const ParameterLayout& layout,
                          const VarianceParameters& p, std::span<double> variance_derivative,
                          std::span<double> arch_derivative);

}  // namespace kestrel::variance
