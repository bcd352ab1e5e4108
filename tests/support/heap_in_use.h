#pragma once
// The heap in use, read from the C library's own count (mallinfo2), which
// sees every allocation: for tests that bound what a structure holds. Under
// AddressSanitizer the allocator is the sanitizer's and the count says
// nothing, so such tests skip when `kHeapCountedByLibrary` is false.
#include <malloc.h>

namespace testing_support {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kHeapCountedByLibrary = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kHeapCountedByLibrary = false;
#else
inline constexpr bool kHeapCountedByLibrary = true;
#endif
#else
inline constexpr bool kHeapCountedByLibrary = true;
#endif

inline long long HeapInUse() { return static_cast<long long>(::mallinfo2().uordblks); }

}  // namespace testing_support
