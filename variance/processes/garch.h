#pragma once
// GARCH (and ARCH, with no GARCH lags) of every TYPE= kind: NELSONCAO,
// NONNEG, NOCONSTRAINT, STATIONARY and INTEGRATED differ only in their
// constraints and pre-sample values, which GarchKind decides.
//   h_t = omega + sum_i alpha_i e_{t-i}^2 + sum_j beta_j h_{t-j}
#include "variance/processes/variance_process.h"

namespace kestrel::variance {

// Its recursion (garch.cpp).
bool GarchStep(const VarianceModelSettings& settings, const VarianceParameters& p,
               const RecursionState& state, double c, double& h);
void GarchStepDerivative(const VarianceModelSettings& settings, const ParameterLayout& layout,
                         const VarianceParameters& p, const RecursionState& state, std::int32_t K,
                         DerivativeRingState& rings);

inline constexpr VarianceProcess kGarchProcess{
    .type_name = "GARCH",
    .name_code_base = 0,
    .arch = {"ARCH", "_AH_"},
    .garch = {"GARCH", "_GH_"},
    .missing_presample_residuals = false,
    .takes_garch_kinds = true,
    .linear_in_squares = true,
    .step = &GarchStep,
    .step_derivative = &GarchStepDerivative,
};

}  // namespace kestrel::variance
