/*
 * Gathers the sweep, string pool and cell format installers behind one registry call.
 */
#include "host/core/kernel_support_services.h"

#include "host/core/service_families.h"

namespace nuvhost {

void InstallKernelSupportServices(ServiceRegistry& registry) {
  InstallSweepService(registry);
  InstallStringPoolServices(registry);
  InstallCellFormatServices(registry);
}

}  // namespace nuvhost
