#pragma once
// The kernel object the module keeps, and the host values it answers.
#include "interface/host_object.h"

namespace nuvhost {

// The one kernel object of this host process.
nuv::HostKernelObject* KernelObject();
// Sets an event made through the kernel object (the host side of a signal).
void SignalHostEvent(void* event);

}  // namespace nuvhost
