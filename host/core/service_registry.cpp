#include "host/core/service_registry.h"

#include <cstdio>
#include <cstdlib>

namespace nuvhost {

namespace {
// An entry the host does not provide: reaching it is a host defect, so it
// stops the process loudly rather than returning garbage to the module.
void UnimplementedService() {
  std::fputs("nuv: internal error: the module called a host service this host does not provide\n", stderr);
  std::abort();
}
constexpr std::size_t kInitialEntries = 16;
}  // namespace

ServiceRegistry::ServiceRegistry() {
  for (std::size_t t = 0; t < tables_.size(); ++t) {
    tables_[t].assign(kInitialEntries, &UnimplementedService);
    root_[t] = tables_[t].data();
  }
}

void ServiceRegistry::Set(int table, int entry, nuv::ServiceRoutine routine) {
  auto& entries = tables_.at(static_cast<std::size_t>(table));
  if (static_cast<std::size_t>(entry) >= entries.size()) {
    entries.resize(static_cast<std::size_t>(entry) + 1, &UnimplementedService);
  }
  entries[static_cast<std::size_t>(entry)] = routine;
  root_[static_cast<std::size_t>(table)] = entries.data();
}

bool ServiceRegistry::IsInstalled(int table, int entry) const {
  const auto& entries = tables_.at(static_cast<std::size_t>(table));
  return static_cast<std::size_t>(entry) < entries.size() &&
         entries[static_cast<std::size_t>(entry)] != &UnimplementedService;
}

}  // namespace nuvhost
