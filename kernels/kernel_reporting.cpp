#include "kernels/kernel_reporting.h"

namespace kestrel {

// Placeholder until the host's message catalogue is reachable from the
// kernels: no text.
std::string_view KernelMessageText(int /*group*/, int /*number*/) { return {}; }

// Placeholder until the matrix printer exists: nothing is listed.
void PrintKernelMatrix(std::span<const double> /*packed*/, int /*n*/,
                       const char* const* /*labels*/, int /*width*/, int /*decimals*/,
                       std::string_view /*title*/) {}

}  // namespace kestrel
