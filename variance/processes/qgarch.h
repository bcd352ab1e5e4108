#pragma once
// Quadratic GARCH: each ARCH lag's residual shifted by its own psi.
//   h_t = omega + sum_i alpha_i (e_{t-i} - psi_i)^2 + sum_j beta_j h_{t-j}
#include "variance/processes/variance_process.h"

namespace kestrel::variance {

// Its recursion (qgarch.cpp).
bool QgarchStep(const VarianceModelSettings& settings, const VarianceParameters& p,
                const RecursionState& state, double c, double& h);
void QgarchStepDerivative(const VarianceModelSettings& settings, const ParameterLayout& layout,
                          const VarianceParameters& p, const RecursionState& state, std::int32_t K,
                          DerivativeRingState& rings);

inline constexpr VarianceProcess kQgarchProcess{
    .type_name = "QGARCH",
    .selection = {.type_value = 7, .spellings = {"QGARCH", "QUADR", "QUADRATIC"}, .flag_byte = 36},
    .name_code_base = 30,
    .arch = {"QARCHA", "_AH_"},
    .garch = {"QGARCH", "_GH_"},
    .second_arch = {"QARCHB", "_AHQ_"},
    .second_set_in_response_units = true,
    .shift_adds_to_constant = true,
    .feasible = {.coefficients_at_least_zero = true},
    .step = &QgarchStep,
    .step_derivative = &QgarchStepDerivative,
    .starts = {.spread_second_set = {-1.0, 1.0}, .spread_second_set_count = 2},
};

}  // namespace kestrel::variance
