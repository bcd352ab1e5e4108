#pragma once
// Numbers as the listing shows them when no format is given: the most
// significant digits that fit a width, missing values by their code, and
// the infinities and NaNs of arithmetic by name. The listing's cells and
// the BY values the listing and the log name a group by are written alike.
#include <string>

namespace nuvhost {

// The width of a number shown without a format of its own.
inline constexpr int kShownNumberWidth = 12;

// The most significant digits of the value that fit in the width.
std::string BestNumber(double value, int width);

// "NaN", "Inf" or "-Inf" for a value that is not finite.
std::string NonFiniteText(double value);

// The value as the listing shows it without a format: "." or ".A" for a
// missing value, else as NonFiniteText or BestNumber(value,
// kShownNumberWidth).
std::string ShownNumber(double value);

}  // namespace nuvhost
