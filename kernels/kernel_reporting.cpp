#include "kernels/kernel_reporting.h"

#include <string>

#include "kernels/matrix_printer.h"

namespace kestrel {

void PrintKernelMatrix(std::span<const double> packed, int n, const char* const* labels, int width,
                       int decimals, std::string_view title) {
  const std::string title_text(title);
  PrintPackedMatrix(packed.data(), n, labels, width, decimals, nullptr, title_text.c_str(), nullptr);
}

}  // namespace kestrel
