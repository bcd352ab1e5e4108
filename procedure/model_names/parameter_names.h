#pragma once
// Names of a model's parameters: the regressor parameter of each design
// column and the HETERO parameters, under the session's VALIDVARNAME rule.
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kestrel {

// The host's name check: makes the text a valid variable name in place
// under the session's rule (under V6 it may shorten or upper-case it).
using NameCheck = std::function<void(std::string& name)>;

// VALIDVARNAME counts as V6 when its value begins with "V6".
bool IsV6NameRule(std::string_view validvarname);

// Case-blind comparison of two names of the same length.
bool SameName(std::string_view a, std::string_view b);

// INTERCEPT or INTERCEP.
bool IsInterceptEffectName(std::string_view effect_name);
// HET_INTERCEPT or HET_INTE.
bool IsHeteroInterceptName(std::string_view parameter_name);

// The parameter name of a regressor design column: the column name, under
// V6 passed through the host check, without trailing blanks; the V6 check
// upper-cases the intercept, whose usual spelling is then restored.
std::string RegressorParameterName(std::string_view column_name, bool v6, const NameCheck& check);

// The HETERO parameter of an effect (or of one of its columns): "Het_"
// followed by the name, checked like a regressor name under V6.
std::string HeteroParameterName(std::string_view effect_or_column_name, bool v6, const NameCheck& check);

// Width of the step's parameter-name column: the longest name, at least 12.
int ParameterNameColumnWidth(std::span<const std::string> names);

}  // namespace kestrel
