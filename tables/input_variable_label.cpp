/*
 * Finds a variable's label in a host data set in two steps, from name to number and from number to
 * attributes, and trims its blanks; a failure at either step gives an empty view. The results are
 * views into the caller's text or the host's attribute record, so they must not outlive that
 * memory.
 */
#include "tables/input_variable_label.h"

#include <cstdint>

#include "module/host/data_sets.h"

namespace kestrel {

std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::string_view TrimTrailingBlanks(std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

std::string_view InputVariableLabel(nuv::Handle input, std::string_view name) {
  if (input == nullptr || name.empty()) return {};
  std::int32_t number = 0;
  if (HostFindVariable(input, name.data(), static_cast<int>(name.size()), &number) != 0) return {};
  nuv::VariableAttributes* attributes = nullptr;
  if (HostVariableAttributes(input, number, &attributes) != 0 || attributes == nullptr) return {};
  if (attributes->label == nullptr) return {};
  return TrimBlanks(std::string_view(attributes->label, attributes->label_length));
}

}  // namespace kestrel
