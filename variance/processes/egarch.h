#pragma once
// Exponential GARCH: the recursion runs on ln h, with the news term
// g(z) = theta z + |z| - E|z| of the standardised residual z = e / sqrt h.
//   ln h_t = omega + sum_i alpha_i g(z_{t-i}) + sum_j beta_j ln h_{t-j}
#include "variance/processes/variance_process.h"

namespace kestrel::variance {

// Its recursion (egarch.cpp).
bool EgarchStep(const VarianceModelSettings& settings, const VarianceParameters& p,
                const RecursionState& state, double c, double& h);
void EgarchStepDerivative(const VarianceModelSettings& settings, const ParameterLayout& layout,
                          const VarianceParameters& p, const RecursionState& state, std::int32_t K,
                          DerivativeRingState& rings);

inline constexpr VarianceProcess kEgarchProcess{
    .type_name = "EGARCH",
    .selection = {.type_value = 10,
                  .spellings = {"EXP", "EGARCH", "EXPON"},
                  .flag_byte = 35,
                  .also_byte = 39},
    .name_code_base = 10,
    .arch = {"EARCH", "_AH_"},
    .garch = {"EGARCH", "_GH_"},
    .shape = {"THETA", "_THETA_"},
    .shape_parameter = ShapeParameter::kTheta,
    .log_variance = true,
    .kinks = KinkSource::kAbsoluteNews,
    .expected_arch_weight = ExpectedArchWeight::kNone,
    .covariance_from_hessian = true,
    .step = &EgarchStep,
    .step_derivative = &EgarchStepDerivative,
    .starts = {.grid = PersistenceGrid::kLogVariance,
               .grid_garch = {0.9, 0.97},
               .grid_arch = {0.1, 0.25},
               .grid_shape = {-0.3, 0.3}},
};

}  // namespace kestrel::variance
