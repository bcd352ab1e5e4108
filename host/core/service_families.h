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
void InstallFormatServices(ServiceRegistry& registry);         // host/datasets/format_services.cpp
void InstallTreeServices(ServiceRegistry& registry);           // host/core/tree_services.cpp
void InstallKernelSupportServices(ServiceRegistry& registry);  // host/core/kernel_support_services.cpp

// The data sets' part of the end of every step (host/datasets/data_set_api.cpp).
// At the end of a step: closes every data set still open; output data sets
// are completed when `keep_outputs` (the step succeeded) and otherwise
// discarded with a NOTE. Whatever is still open when the session's step
// clean-up runs is discarded as well (with a WARNING for outputs).
void FinishStepDataSets(bool keep_outputs);

}  // namespace nuvhost
