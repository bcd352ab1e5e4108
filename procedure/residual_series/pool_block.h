#pragma once
// One block from a host pool with the flags the procedure's step blocks use.
#include <cstdint>

#include "interface/host_object.h"

namespace kestrel {

// The pool's allocation routine with the flag word 0x3006; the third
// argument is accepted for the callers' convenience and not used.
void* AllocatePoolBlock(nuv::HostPool* pool, std::int64_t bytes, std::int64_t unused);

}  // namespace kestrel
