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

// The handle HostFormatOpen leaves in a variable's attribute record: its
// format as opened; released with CloseVariableFormat.
void* OpenVariableFormat(const nuv::VariableAttributes& variable);
void CloseVariableFormat(void* handle);

// Formats a value by a handle that HostFormatOpen made, in exactly `width`
// characters (width >= 1) with `decimals` for a w.d format. A numeric
// variable without a format gives the text the data set itself gives as its
// formatted value; a character value is left-aligned and blank-padded or
// cut. False when the handle is null.
bool FormatByOpenHandle(const void* handle, bool character, double number, std::string_view text, int width,
                        int decimals, std::string* out);

void InstallFormatServices(ServiceRegistry& registry);

}  // namespace nuvhost
