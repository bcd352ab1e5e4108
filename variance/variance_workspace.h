#pragma once
// Everything a variance pass writes besides its results, sized once for a
// model so that an evaluation allocates nothing.
#include <vector>

#include "estimation/ar_transform.h"
#include "variance/derivative_ring.h"
#include "variance/parameter_layout.h"
#include "variance/recursion_state.h"

namespace kestrel::variance {

struct VarianceWorkspace {
  RecursionState recursion;
  ArRowTransform residual_transform;  // the AR-transformed residuals of MAE and MAPE
  std::vector<double> weights;        // L + 2: ARCH-infinity weights of the NELSONCAO checks
  DerivativeRingState derivatives;
  // RowLength(): a row put together in full, for rows stored without their
  // intercept value (variance_rows.h).
  std::vector<double> full_row;

  void Configure(const VarianceModelSettings& settings);
};

}  // namespace kestrel::variance
