/*
 * Presents the power process as a constexpr record that points to the two functions declared here.
 * The registry copies the record into its table and sets the type on that copy, so a lookup by
 * type goes through ProcessOf. The record's step and step_derivative fix the signatures both
 * functions must keep.
 */
#pragma once
// Power GARCH: the recursion runs on h^lambda, with an asymmetry psi per
// ARCH lag.
//   h_t^lambda = omega + sum_i alpha_i (|e_{t-i}| - psi_i e_{t-i})^(2 lambda)
//                + sum_j beta_j h_{t-j}^lambda
#include "variance/processes/variance_process.h"

namespace kestrel::variance {

// Its recursion (pgarch.cpp).
bool PgarchStep(const VarianceModelSettings& settings, const VarianceParameters& p,
                const RecursionState& state, double c, double& h);
// The terms it adds are those of h^lambda, on which the recursion runs, not of h itself.
void PgarchStepDerivative(const VarianceModelSettings& settings, const ParameterLayout& layout,
                          const VarianceParameters& p, const RecursionState& state, std::int32_t K,
                          DerivativeRingState& rings);

// The type here is still the default kGarch; only the registry's copy, at place 4, becomes
// kPgarch. LAMBDA starts at 1, where h^lambda is h itself.
inline constexpr VarianceProcess kPgarchProcess{
    .type_name = "PGARCH",
    .selection = {.type_value = 9, .spellings = {"PGARCH", "POWER"}, .flag_byte = 38},
    .name_code_base = 50,
    .arch = {"PARCHA", "_AH_"},
    .garch = {"PGARCH", "_GH_"},
    .second_arch = {"PARCHB", "_AHP_"},
    .shape = {"LAMBDA", "_LAMBDA_"},
    .shape_parameter = ShapeParameter::kLambda,
    .kinks = KinkSource::kPower,
    .expected_arch_weight = ExpectedArchWeight::kAlphaOnePlusSquared,
    .feasible = {.coefficients_at_least_zero = true, .power_term_edges = true},
    .power_of_variance = true,
    .step = &PgarchStep,
    .step_derivative = &PgarchStepDerivative,
    .starts = {.shape_start = 1.0,
               .shape_bound = ShapeBound::kPositive,
               .spread_second_set = {-0.9, 0.0, 0.9},
               .spread_second_set_count = 3,
               .second_set_edges = true,
               .edge_second_set = 0.5,
               .edge_shape = 0.3},
};

}  // namespace kestrel::variance
