#pragma once
// The host extensions the kernel object loads by name (qzdist, qzehccme, ...)
// and the host modules the module loader service loads by name (nuvnlobr).
// They live in host/extensions/, which lists them (registry.cpp); the kernel
// services, below it, know only these declarations.
#include <string_view>

#include "interface/host_object.h"

namespace nuvhost {

// The extension of that name (compared without regard to case), or null when
// this host has none; the module then takes the path it has for a failed load.
nuv::ExtensionObject* LoadExtension(std::string_view name);

// The handle of the host module of that name (compared without regard to
// case), or null when this host has none. Handles stay valid for the life
// of the process.
nuv::Handle LoadHostModule(std::string_view name);

// The entry routine of a module handle from LoadHostModule; null for null.
nuv::ServiceRoutine HostModuleEntry(nuv::Handle module);

}  // namespace nuvhost
