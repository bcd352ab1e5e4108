#pragma once
// The module's error-support table for the math library: what the library
// calls when one of its functions meets a domain or range error. Double
// precision errors go to the host (HostMathError) with the library's
// exception record; the single and extended precision entries only answer
// 1 (handled), as the module computes in double precision throughout.
#include "interface/math_error.h"

namespace kestrel {

using MathErrorRoutine = int (*)(nuv::MathException* exception);

struct MathErrorSupport {
  MathErrorRoutine double_precision;
  MathErrorRoutine single_precision;
  MathErrorRoutine extended_precision;
};

const MathErrorSupport& MathLibraryErrorSupport();

// The stub of table 1 entry 2; reached only through the table above.
int HostMathError(nuv::MathException* exception);

}  // namespace kestrel
