#pragma once
// Host extensions the kernel object loads by name (qzdist, qzehccme, ...),
// and host modules the module loader service loads by name (nuvnlobr).
// Each lives in host/extensions/<name>/ and is listed in registry.cpp, which
// defines the loaders declared in host/core/extension_loading.h.
#include <string_view>

#include "host/core/extension_loading.h"
#include "interface/host_object.h"

namespace nuvhost {

using ExtensionFactory = nuv::ExtensionObject* (*)();

// For tests that make a host module misbehave: puts `entry` in place of the
// entry routine of the host module of that name (compared without regard to
// case) and returns the routine it replaced, or null for a name this host
// does not have. Give the returned routine back when done.
nuv::ServiceRoutine ReplaceHostModuleEntry(std::string_view name, nuv::ServiceRoutine entry);

}  // namespace nuvhost
