#pragma once
// The fit-diagnostics graphs of the current model: one more pass over the
// BY group computes, per observation, the values the graphs draw, writes
// them to the temporary graph data set, and draws the graphs the model's
// PLOTS request selects.
#include <array>
#include <cstdint>

#include "outputs/graphs/graph_flags.h"

namespace kestrel {

struct RunState;

// What decides which graphs a model can draw.
struct ModelGraphKind {
  bool garch = false;       // a GARCH part
  bool hetero = false;      // HETERO variables in the variance
  double nparms_resid = 0;  // parameters beyond the regression columns (AR, variance)
  bool all_option = false;  // the MODEL statement's ALL option
  bool only = false;        // PLOTS(ONLY)
};

// The flags of one model: the request's flags adjusted to the kind of
// model. The request itself is not changed, so a model that cannot draw a
// graph does not take it from the models after it.
std::array<std::uint8_t, kPlotFlagCount> AdjustPlotFlags(
    const std::array<std::uint8_t, kPlotFlagCount>& requested, const ModelGraphKind& kind);

// The autocorrelation lags drawn for nobs observations: at most 25.
std::int32_t GraphLagCount(std::int32_t nobs);

}  // namespace kestrel
