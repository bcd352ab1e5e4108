#pragma once
// The label of a variable of the input data set, as the tables that list
// regressors show it in their Label column.
#include <string_view>

#include "interface/host_object.h"

namespace kestrel {

// `text` without its leading and trailing blanks.
std::string_view TrimBlanks(std::string_view text);
// `text` without its trailing blanks (a fixed-width field's padding).
std::string_view TrimTrailingBlanks(std::string_view text);

// The label of variable `name` of `input`, trimmed; empty when the data set
// is absent, the variable unknown or without a label.
std::string_view InputVariableLabel(nuv::Handle input, std::string_view name);

}  // namespace kestrel
