#pragma once
// Threshold GARCH: a second ARCH term for each lag whose residual is
// negative.
//   h_t = omega + sum_i (alpha_i + psi_i 1[e_{t-i} < 0]) e_{t-i}^2 + sum_j beta_j h_{t-j}
#include "variance/processes/variance_process.h"

namespace kestrel::variance {

// Its recursion (tgarch.cpp).
bool TgarchStep(const VarianceModelSettings& settings, const VarianceParameters& p,
                const RecursionState& state, double c, double& h);
void TgarchStepDerivative(const VarianceModelSettings& settings, const ParameterLayout& layout,
                          const VarianceParameters& p, const RecursionState& state, std::int32_t K,
                          DerivativeRingState& rings);

inline constexpr VarianceProcess kTgarchProcess{
    .type_name = "TGARCH",
    .selection = {.type_value = 8,
                  .spellings = {"TGARCH", "THRES", "THRESHOLD", "GJR", "GJRGARCH"},
                  .flag_byte = 37},
    .name_code_base = 40,
    .arch = {"TARCHA", "_AH_"},
    .garch = {"TGARCH", "_GH_"},
    .second_arch = {"TARCHB", "_AHT_"},
    .expected_arch_weight = ExpectedArchWeight::kAlphaHalfThreshold,
    .feasible = {.coefficients_at_least_zero = true, .first_plus_second_at_least_zero = true},
    .step = &TgarchStep,
    .step_derivative = &TgarchStepDerivative,
};

}  // namespace kestrel::variance
