#pragma once
// The widest print width among the current model's regressors that are
// variables of the input data set (the width a column of their values
// needs).
#include <functional>
#include <span>
#include <string_view>

#include "procedure/model_slots/model_slot_table.h"

namespace kestrel {

struct RunState;

// Least width a measured regressor column gets.
inline constexpr int kNarrowestRegressorWidth = 9;

// The print width of the data-set variable of that name, or a value below 1
// when the name is no variable of the data set.
using VariablePrintWidth = std::function<int(std::string_view name)>;

// The largest print width over parameters[first..], raised to at least 9
// when positive; 0 when no parameter is a variable with a positive width.
int WidestRegressorWidth(std::span<const ParameterColumn> parameters, int first,
                         const VariablePrintWidth& print_width);

// The same for the current model's regressor parameters, from parameter
// NOINT on (the intercept position is skipped under NOINT); 0 without a
// current model.
int MeasureRegressorWidth(RunState& run);

}  // namespace kestrel
