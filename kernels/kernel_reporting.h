#pragma once
// What the kernels hand to the host for the user to see: catalogue texts and
// printed matrices.
#include <span>
#include <string_view>

namespace kestrel {

// Text of catalogue message `number` of `group` (empty when the host has none).
std::string_view KernelMessageText(int group, int number);

// Prints the packed symmetric matrix of order n with one label per row, the
// given column width and decimals, under `title`, to the listing.
void PrintKernelMatrix(std::span<const double> packed, int n, const char* const* labels, int width,
                       int decimals, std::string_view title);

}  // namespace kestrel
