#pragma once
// The parameter-estimates table of one reported estimate (ParameterEstimates
// or ParameterEstimatesGivenAR), its restriction rows, and after it the
// covariance and correlation matrices of the estimates.
#include <cstdint>
#include <string>

#include "module/machine_constants.h"
#include "tables/model_table_context.h"
#include "tables/parameter_estimates_input.h"

namespace kestrel {

// Estimates of smaller magnitude are shown, and kept, as exactly 0.
inline constexpr double kNegligibleEstimate = machine::kUnitRoundoffDecimal;
// Longest Variable column.
inline constexpr std::int32_t kLongestVariableColumn = 49;

// "Restrict" and the number, as the host's numbered-name service writes it
// (trimmed).
std::string FormatRestrictName(std::int32_t number);

// Writes the table, then (least-squares form) the Restrict table hook, then
// CovB and CorrB. Shows negligible estimates as 0 (the input's estimates
// are only read) and writes the standard errors into the input's array.
void WriteParameterEstimates(const ModelTableContext& context, ParameterEstimatesInput& input);

// The Restrict table of the restriction equations of a least-squares fit
// when the default optimisation engine is not in use (with it the
// restrictions are rows of the estimates table): one row per labelled
// restriction with its multiplier, standard error, t value and p-value.
void WriteRestrictTableHook(const ModelTableContext& context, const ParameterEstimatesInput& input);

}  // namespace kestrel
