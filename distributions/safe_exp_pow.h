#pragma once
// The module's guarded exponential and power. The likelihoods, the
// probability routines and the numerical integrations call these instead of
// the runtime's exp and pow: they use fixed approximations of their own, so
// results do not depend on the platform's library, and they stop the
// computation with kestrel::FloatingPointException instead of returning
// infinity or NaN:
//   - FloatingPointFault::Overflow when the result would overflow;
//   - FloatingPointFault::NegativeBaseFractionalPower for a negative base
//     with a non-integral (or out-of-integer-range) exponent.
// Both are pure and thread-safe.

#include <span>

namespace kestrel {

// e^x. Throws Overflow above x = 709.78271289339; exactly 0 below
// -708.3964185, exactly 1 for |x| < 2.710505e-20.
double SafeExp(double x);

// SafeExp of every value of a block, the same bits value by value, in one
// loop without branches (which the compiler vectorises). Only for blocks
// whose values all lie within +-kSafeExpBlockLimit, where the result is a
// normal double and the scaling needs no range checks; false (and `out`
// unspecified) when one does not, or is NaN: the caller then takes SafeExp
// value by value. `out` has the size of `x`.
// `form` names the widest loop to run: the block routines are compiled for
// AVX-512 (eight values at a time), AVX2 (four) and the baseline instruction
// set, and take the widest this processor runs up to the one named. Every
// form gives the same bits; a narrower one is there so that the forms can
// be compared on the same values.
enum class ExpBlockForm : int { kAvx512, kAvx2, kBaseline };
inline constexpr double kSafeExpBlockLimit = 700.0;
bool SafeExpBlock(std::span<const double> x, std::span<double> out,
                  ExpBlockForm form = ExpBlockForm::kAvx512);

// SafeExpBlock of x into `exp_x` and of -x into `exp_minus_x` (the same
// bits as the two calls), the reduction done once for both; false as
// SafeExpBlock is.
bool SafeExpPairBlock(std::span<const double> x, std::span<double> exp_x, std::span<double> exp_minus_x,
                      ExpBlockForm form = ExpBlockForm::kAvx512);

// x^y. A zero base gives 1 for y == 0 and 0 otherwise (even for y < 0).
// Integral y within the 32-bit range is done by repeated squaring; a
// positive base with a fractional y by the classic fdlibm method, where an
// overflowing result gives the ordinary missing value and an underflowing one
// gives +0.
double SafePow(double x, double y);

}  // namespace kestrel
