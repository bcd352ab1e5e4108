#pragma once
// The outcome of a numerical routine: one enumeration for the kernels, the
// distributions and the computations built on them, a value of its own for
// each outcome. A status handed up through several routines (an eigenvalue
// search inside an inversion inside a p-value pass) still says which step
// stopped and why, and no two outcomes compare equal by accident.
//
// The enumeration is [[nodiscard]]: a caller that drops the outcome of a
// routine returning it is told so by the compiler. The values are the
// module's own; nothing stores or prints them, so a caller that must show a
// code maps the outcome onto it where it does.
#include <cstdint>

namespace kestrel {

enum class [[nodiscard]] NumericStatus : std::int32_t{
    kSuccess = 0,
    kFailed = 1,           // no finer reason: an integrand failed, a sum overflowed, no convergence of a sum
    kReadFailed = 2,       // a utility-file read failed (the caller keeps the host's code)
    kNotComputable = 3,    // the data do not allow the computation
    kNoMemory = 4,         // a work block could not be had
    kMissingOutput = 5,    // an output span is missing or shorter than the results
    kSingular = 6,         // fewer rows than columns, or a vanishing pivot
    kNegligiblePivot = 7,  // a pivot lost against its diagonal entry
    kTooFewRows = 8,       // too few rows for the order or the columns asked for
    kNoTail = 9,           // a tail sum did not give a probability in (0, 1)
    kNoClearBracket = 10,  // every bound bracket of a root contains 0
    kNoTermCount = 11,     // the number of terms of a series cannot be found
    kNoConvergence = 12,   // an iterative search did not settle
    kNegativeWeight = 13,  // a weight below 0
    kDegenerate = 14,      // no weight, or a degenerate recurrence step
    kOverflow = 15,        // a cross product or sum overflowed
    kConstantSeries = 16,  // the series (or the dependent) does not vary
    kConstantDifferences = 17,  // the differences of the series do not vary
    kBadArguments = 18,         // an argument outside its range
};

constexpr bool Succeeded(NumericStatus status) { return status == NumericStatus::kSuccess; }

}  // namespace kestrel
