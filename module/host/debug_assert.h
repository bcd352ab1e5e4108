#pragma once
// KESTREL_ASSERT(condition): checks an invariant a routine relies on (a span
// long enough for the order it was given, an index in range, a matrix kept
// symmetric). Debug and sanitizer builds check it and abort with the file,
// line and condition on the standard error; release builds (NDEBUG) pay
// nothing, not even the evaluation of the condition.
//
// An assert guards the module's own contracts between its routines. Input a
// user or the host can get wrong is checked with a status code instead,
// because a release build must refuse it too.
#include <cstdio>
#include <cstdlib>

#ifdef NDEBUG
// The condition stays compiled (so its names count as used) but is never run.
#define KESTREL_ASSERT(condition) static_cast<void>(sizeof(static_cast<bool>(condition)))
#else
#define KESTREL_ASSERT(condition)                      \
  (static_cast<bool>(condition) ? static_cast<void>(0) \
                                : ::kestrel::detail::AssertionFailed(#condition, __FILE__, __LINE__))
#endif

namespace kestrel::detail {

[[noreturn]] inline void AssertionFailed(const char* condition, const char* file, int line) noexcept {
  std::fprintf(stderr, "%s:%d: internal check failed: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace kestrel::detail
