#include "kernels/kernel_reporting.h"

#include <string>

#include "kernels/matrix_printer.h"
#include "module/host/messages.h"

namespace kestrel {

std::string_view KernelMessageText(int group, int number) {
  const char* text = nullptr;
  int length = 0;
  if (HostMessageText(group, number, &text, &length) != 0 || text == nullptr || length <= 0) return {};
  return std::string_view(text, static_cast<std::size_t>(length));
}

void PrintKernelMatrix(std::span<const double> packed, int n, const char* const* labels, int width,
                       int decimals, std::string_view title) {
  const std::string title_text(title);
  PrintPackedMatrix(packed.data(), n, labels, width, decimals, nullptr, title_text.c_str(), nullptr);
}

}  // namespace kestrel
