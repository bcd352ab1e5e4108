#include "kernels/floating_point_guard.h"

namespace kestrel {

void ThrowFloatingPointFault(unsigned fault_flags) {
  // Bit values are those of the SSE status register on every platform.
  if (fault_flags & 0x08u) throw FloatingPointException(FloatingPointFault::Overflow);
  if (fault_flags & 0x04u) throw FloatingPointException(FloatingPointFault::DivideByZero);
  throw FloatingPointException(FloatingPointFault::Invalid);
}

}  // namespace kestrel
