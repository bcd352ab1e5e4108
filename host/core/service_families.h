#pragma once
// Each family of host services installs its routines into the registry.
#include "host/core/service_registry.h"

namespace nuvhost {

void InstallMemoryServices(ServiceRegistry& registry);         // host/core/memory_services.cpp
void InstallStepServices(ServiceRegistry& registry);           // host/core/step_services.cpp
void InstallKernelServices(ServiceRegistry& registry);         // host/core/kernel_services.cpp
void InstallDataSetServices(ServiceRegistry& registry);        // host/datasets/
void InstallOutputServices(ServiceRegistry& registry);         // host/output/
void InstallParserServices(ServiceRegistry& registry);         // host/parser/
void InstallFormatServices(ServiceRegistry& registry);         // host/core/format_services.cpp
void InstallTreeServices(ServiceRegistry& registry);           // host/core/tree_services.cpp
void InstallKernelSupportServices(ServiceRegistry& registry);  // host/core/kernel_support_services.cpp

}  // namespace nuvhost
