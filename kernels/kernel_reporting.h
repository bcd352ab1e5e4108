#pragma once
// What the kernels hand to the host for the user to see: printed matrices.
#include <span>
#include <string_view>

namespace kestrel {

// Prints the packed symmetric matrix of order n with one label per row, the
// given column width and decimals, under `title`, to the listing.
void PrintKernelMatrix(std::span<const double> packed, int n, const char* const* labels, int width,
                       int decimals, std::string_view title);

}  // namespace kestrel
