#pragma once
// The ridge of a GARCH likelihood: the variance constant omega and the
// GARCH coefficients nearly trade off at a fixed unconditional variance
// omega / (1 - P), P the persistence (the sum of the ARCH and GARCH
// coefficients), the more so the closer P is to 1. A quasi-Newton stop is
// probed along it (optimizer/techniques/stop_ridge_probe.h): raising the
// first GARCH coefficient by 1 with omega moved by -omega / (1 - P), the
// move the second starts make (second_starts.h).
#include <span>

#include "variance/parameter_layout.h"

namespace kestrel::variance {

// The ridge direction at x (layout.count values) into u; false for a model
// without it: not of the GARCH type, integrated (P held at 1), without a
// variance constant or GARCH term, with HETERO terms (whose constant moves
// with the rows), or at a point with omega <= 0 or P >= 1.
bool GarchPersistenceRidge(const VarianceModelSettings& settings, const ParameterLayout& layout,
                           std::span<const double> x, std::span<double> u);

}  // namespace kestrel::variance
