/*
 * Turns a host status into text: describers are asked in registration order, the first answer
 * wins, and an unrecognised status is printed in hexadecimal.
 */
#include "host/core/host_status.h"

#include <cstdio>
#include <vector>

namespace nuvhost {

namespace {
std::vector<StatusDescriber>& Describers() {
  // Built on first use, so describers can register during static initialisation.
  static std::vector<StatusDescriber> describers;
  return describers;
}
}  // namespace

void RegisterStatusDescriber(StatusDescriber describer) { Describers().push_back(std::move(describer)); }

std::string HostStatusText(int status) {
  for (const auto& describe : Describers()) {
    if (auto text = describe(status)) return *text;
  }
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "A host operation failed with status 0x%08X.",
                static_cast<unsigned>(status));
  return buffer;
}

}  // namespace nuvhost
