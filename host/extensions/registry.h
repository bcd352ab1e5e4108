#pragma once
// Host extensions the kernel object loads by name (qzdist, qzehccme, ...),
// and host modules the module loader service loads by name (nuvnlobr).
// Each lives in host/extensions/<name>/ and is listed in registry.cpp, which
// defines the loaders declared in host/core/extension_loading.h.
#include "host/core/extension_loading.h"
#include "interface/host_object.h"

namespace nuvhost {

using ExtensionFactory = nuv::ExtensionObject* (*)();

}  // namespace nuvhost
