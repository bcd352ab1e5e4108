#pragma once
// The guard that runs around every call into the BLAS library (and around
// the module's own hot loops that stand in for such calls).
//
// The processor's floating-point traps stay masked for the whole life of the
// module. A fault therefore leaves only a sticky status flag behind; the guard
// clears those flags before the guarded work, and afterwards turns a raised
// overflow, division-by-zero or invalid-operation flag, in that priority, into
// a thrown kestrel::FloatingPointException. Only the first fault is reported.
// Denormal, underflow and precision flags are never looked at.
#include <type_traits>

#include "module/floating_point_error.h"

#if defined(__SSE2__) || defined(__x86_64__)
#include <immintrin.h>
#define KESTREL_KERNELS_HAVE_MXCSR 1
#else
#include <cfenv>
#define KESTREL_KERNELS_HAVE_MXCSR 0
#endif

namespace kestrel {

#if KESTREL_KERNELS_HAVE_MXCSR
// All six exceptions masked, no status flag, round to nearest, no
// flush-to-zero and no denormals-are-zero: the state a guarded call runs in.
inline constexpr unsigned kGuardedCallControlWord = 0x1F80u;
inline constexpr unsigned kMxcsrInvalidFlag = 0x01u;
inline constexpr unsigned kMxcsrDenormalFlag = 0x02u;
inline constexpr unsigned kMxcsrDivideByZeroFlag = 0x04u;
inline constexpr unsigned kMxcsrOverflowFlag = 0x08u;
inline constexpr unsigned kMxcsrUnderflowFlag = 0x10u;
inline constexpr unsigned kMxcsrPrecisionFlag = 0x20u;
inline constexpr unsigned kMxcsrFaultFlags = kMxcsrInvalidFlag | kMxcsrDivideByZeroFlag | kMxcsrOverflowFlag;
// Flags the guard does not look at; they may stay set without a reload.
inline constexpr unsigned kMxcsrIgnoredFlags = kMxcsrDenormalFlag | kMxcsrUnderflowFlag | kMxcsrPrecisionFlag;
#endif

// Throws the exception for the highest-priority fault flag in `flags`
// (overflow, then division by zero, then invalid). Kept out of line: it is the
// cold path of every guarded call.
[[noreturn]] void ThrowFloatingPointFault(unsigned fault_flags);

// Puts the floating-point unit into the guarded state with clear fault flags.
// Writing the control register is comparatively slow, so it is written only
// when it differs from the guarded state in something that matters.
inline void EnterGuardedFloatingPoint() noexcept {
#if KESTREL_KERNELS_HAVE_MXCSR
  const unsigned csr = _mm_getcsr();
  if ((csr & ~kMxcsrIgnoredFlags) != kGuardedCallControlWord) {
    _mm_setcsr(kGuardedCallControlWord);
  }
#else
  std::feclearexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID);
#endif
}

// Reports a fault raised since EnterGuardedFloatingPoint by throwing.
inline void LeaveGuardedFloatingPoint() {
  // Keep the compiler from moving the guarded work's stores past the flag
  // read; the arithmetic itself precedes those stores.
  asm volatile("" ::: "memory");
#if KESTREL_KERNELS_HAVE_MXCSR
  const unsigned faults = _mm_getcsr() & kMxcsrFaultFlags;
#else
  unsigned faults = 0;
  if (std::fetestexcept(FE_INVALID)) faults |= 0x01u;
  if (std::fetestexcept(FE_DIVBYZERO)) faults |= 0x04u;
  if (std::fetestexcept(FE_OVERFLOW)) faults |= 0x08u;
#endif
  if (faults != 0) [[unlikely]] {
    ThrowFloatingPointFault(faults);
  }
}

// Runs `work` under the guard and returns its result.
template <typename Work>
inline auto RunGuarded(Work&& work) -> decltype(work()) {
  EnterGuardedFloatingPoint();
  if constexpr (std::is_void_v<decltype(work())>) {
    work();
    LeaveGuardedFloatingPoint();
  } else {
    auto result = work();
    LeaveGuardedFloatingPoint();
    return result;
  }
}

}  // namespace kestrel
