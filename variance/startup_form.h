#pragma once
// STARTUP=INITONE/INITTWO: how many start-up values of the recursion
// INITIAL= gives, apart from the start values so that a request record can
// name it without them.
#include <cstdint>

namespace kestrel::variance {

enum class StartupForm : std::int32_t {
  kNone = 0,     // no STARTUP=INITONE/INITTWO
  kInitOne = 1,  // one start-up value (or a model without GARCH terms)
  kInitTwo = 2,
};

}  // namespace kestrel::variance
