#pragma once
// What the kernels hand to the host for the user to see: catalogue texts and
// printed matrices.
//
// The host's message catalogue and the module's matrix printer are not
// available to the kernels yet. Until they are, these two functions are
// placeholders: the text comes back empty and the print does nothing. The
// numerical results of every kernel are complete without them; only the
// optional listing output is missing.
#include <span>
#include <string_view>

namespace kestrel {

// Text of catalogue message `number` of `group` (empty for now).
std::string_view KernelMessageText(int group, int number);

// Prints the packed symmetric matrix of order n with one label per row, the
// given column width and decimals, under `title` (does nothing for now).
void PrintKernelMatrix(std::span<const double> packed, int n, const char* const* labels,
                       int width, int decimals, std::string_view title);

}  // namespace kestrel
