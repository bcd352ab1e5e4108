#pragma once
// Numbers as the host writes them in fields of a given width.
#include <string>

namespace nuvhost {

// Decimals 99 asks for the best choice for the width. A value that does not
// fit shows as stars; a missing value as "." (or ".A" etc.).
std::string FormatNumber(double value, int width, int decimals);

// Shortest text that reads back to the same double (at most 17 digits).
std::string RoundTripText(double value);

}  // namespace nuvhost
