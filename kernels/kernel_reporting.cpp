#include "kernels/kernel_reporting.h"

#include <string>

#include "kernels/matrix_printer.h"

namespace kestrel {

namespace {
// The corner of the label column and the line after the title.
constexpr const char* kCorner = "I";
constexpr const char* kSubtitle = " ";
}  // namespace

void PrintKernelMatrix(std::span<const double> packed, int n, const char* const* labels, int width,
                       int decimals, std::string_view title) {
  const std::string title_text(title);
  PrintPackedMatrix(packed.data(), n, labels, width, decimals, kCorner, title_text.c_str(), kSubtitle);
}

}  // namespace kestrel
