#pragma once
// Formatted values of variables: the formats a data set can carry (BEST w.,
// w.d and $w.) and the host's format entries of table 30.
#include <string>
#include <string_view>

#include "host/core/service_registry.h"
#include "interface/data_set.h"

namespace nuvhost {

// A variable's formatted value, exactly `width` characters (0: the format's
// width, or 12 for a numeric and the length for a character variable
// without a format): numbers right-aligned, texts left-aligned.
std::string FormatVariableValue(const nuv::VariableAttributes& variable, double number, std::string_view text,
                                int width = 0);

// The number in `width` characters with as many significant digits as fit;
// missing values as "." (or their letter); '*' fill when no digit fits.
std::string FormatBest(double value, int width);
// The number with `decimals` decimals, right-aligned in `width`.
std::string FormatFixed(double value, int width, int decimals);

void InstallFormatServices(ServiceRegistry& registry);

}  // namespace nuvhost
