#pragma once
// Extension qzeavl: balanced trees over the caller's records, keyed by a
// fixed run of bytes, doubles or 32-bit integers inside each record. Each
// tree is used by one thread at a time.
#include "interface/design_slots.h"
#include "interface/host_object.h"

namespace nuvhost::qzeavl {

nuv::ExtensionObject* MakeExtension();

}  // namespace nuvhost::qzeavl
