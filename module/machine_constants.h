#pragma once
// The machine constants of IEEE double precision, built once from
// std::numeric_limits (as LAPACK's DLAMCH does), and the values the module's
// numerical routines derive from them. Every layer takes its constants from
// here rather than writing them as literals.
//
// Many tolerances have always been carried as a 16-digit decimal of their
// derivation, which lies an ulp or a few away from the exactly rounded value
// (1.110223024625157e-16 is two ulps above 2^-53). Those keep their exact
// bits so that every result stays what it was: their names end in Decimal,
// and each is built from its derivation by stepping the stated number of
// ulps. tests/module/machine_constants_test.cpp pins every value.
#include <bit>
#include <cstdint>
#include <limits>
#include <numbers>

namespace kestrel::machine {

namespace detail {

// x moved by `ulps` representable doubles away from zero (towards zero when
// negative); x finite and non-zero.
constexpr double StepUlps(double x, std::int64_t ulps) {
  return std::bit_cast<double>(std::bit_cast<std::int64_t>(x) + ulps);
}

// 2^e, exact for the normal range.
constexpr double PowerOfTwo(int e) {
  double value = 1.0;
  for (; e > 0; --e) value *= 2.0;
  for (; e < 0; ++e) value /= 2.0;
  return value;
}

// x times 10^k, one multiplication or division by ten at a time.
constexpr double TimesPowerOfTen(double x, int k) {
  for (; k > 0; --k) x *= 10.0;
  for (; k < 0; ++k) x /= 10.0;
  return x;
}

constexpr double Magnitude(double v) { return v < 0.0 ? -v : v; }

// r * r - x without rounding error in the product (Dekker's exact product
// by Veltkamp's splitting), for r * r near x.
constexpr double SquareResidual(double r, double x) {
  constexpr double kSplitter = 134217729.0;  // 2^27 + 1
  const double c = kSplitter * r;
  const double high = c - (c - r);
  const double low = r - high;
  const double product = r * r;
  const double error = ((high * high - product) + 2.0 * high * low) + low * low;
  return (product - x) + error;
}

// The square root of a positive normal x: Newton's iteration, then the
// neighbour whose exact square is nearest x.
constexpr double SquareRoot(double x) {
  double r = x > 1.0 ? x : 1.0;
  for (int i = 0; i < 4096; ++i) {
    const double next = 0.5 * (r + x / r);
    if (next == r) break;
    r = next;
  }
  for (int pass = 0; pass < 4; ++pass) {
    const double below = StepUlps(r, -1);
    const double above = StepUlps(r, 1);
    const double err = Magnitude(SquareResidual(r, x));
    if (Magnitude(SquareResidual(below, x)) < err) {
      r = below;
    } else if (Magnitude(SquareResidual(above, x)) < err) {
      r = above;
    } else {
      break;
    }
  }
  return r;
}

// The cube root of a positive normal x: Newton's iteration from above,
// stopped when it no longer decreases.
constexpr double CubeRoot(double x) {
  double r = x > 1.0 ? x : 1.0;
  for (int i = 0; i < 4096; ++i) {
    const double next = r - (r - x / (r * r)) / 3.0;
    if (next >= r) break;
    r = next;
  }
  return r;
}

}  // namespace detail

// ---- the machine's own ----
inline constexpr double kEpsilon = std::numeric_limits<double>::epsilon();  // 2^-52: spacing of doubles at 1
inline constexpr double kUnitRoundoff = kEpsilon / 2.0;  // 2^-53: largest relative rounding error
inline constexpr double kSmallestNormal = std::numeric_limits<double>::min();  // 2^-1022
inline constexpr double kLargest = std::numeric_limits<double>::max();         // (2 - 2^-52) 2^1023

// ---- derived exactly ----
// sqrt(DBL_MAX) correctly rounded: one ulp below 2^512.
inline constexpr double kRootLargest = detail::StepUlps(detail::PowerOfTwo(512), -1);
// log(DBL_MAX) correctly rounded, 709.782712893384: DBL_MAX lies below
// 2^1024 by a relative 2^-53, which moves the logarithm 1024 ln 2 by less
// than half an ulp, and 1024 ln 2 is ln 2 rounded then scaled exactly.
inline constexpr double kLogLargest = std::numeric_limits<double>::max_exponent * std::numbers::ln2;
// Floors of tolerances: the smallest normal times 10^k.
inline constexpr double kSmallestNormalTimes1e1 = detail::TimesPowerOfTen(kSmallestNormal, 1);
inline constexpr double kSmallestNormalTimes1e2 = detail::TimesPowerOfTen(kSmallestNormal, 2);
inline constexpr double kSmallestNormalTimes1e3 = detail::TimesPowerOfTen(kSmallestNormal, 3);
inline constexpr double kSmallestNormalTimes1e4 = detail::TimesPowerOfTen(kSmallestNormal, 4);
inline constexpr double kSmallestNormalTimes1e5 = detail::TimesPowerOfTen(kSmallestNormal, 5);

// ---- 16-digit decimals of derived values ----
// 2^-53 x 10^k: 1.110223024625157e-16, -15, -14, -13, -12, -11, and -9.
inline constexpr double kUnitRoundoffDecimal = detail::StepUlps(kUnitRoundoff, 2);
inline constexpr double kUnitRoundoffTimes1e1Decimal = detail::StepUlps(
    detail::TimesPowerOfTen(kUnitRoundoff, 1), 2);
inline constexpr double kUnitRoundoffTimes1e2Decimal = detail::StepUlps(
    detail::TimesPowerOfTen(kUnitRoundoff, 2), 3);
inline constexpr double kUnitRoundoffTimes1e3Decimal = detail::StepUlps(
    detail::TimesPowerOfTen(kUnitRoundoff, 3), 4);
inline constexpr double kUnitRoundoffTimes1e4Decimal = detail::StepUlps(
    detail::TimesPowerOfTen(kUnitRoundoff, 4), 2);
inline constexpr double kUnitRoundoffTimes1e5Decimal = detail::StepUlps(
    detail::TimesPowerOfTen(kUnitRoundoff, 5), 3);
inline constexpr double kUnitRoundoffTimes1e7Decimal = detail::StepUlps(
    detail::TimesPowerOfTen(kUnitRoundoff, 7), 2);
// (2^-53)^2 = 2^-106: 1.232595164407832e-32.
inline constexpr double kUnitRoundoffSquaredDecimal = detail::StepUlps(kUnitRoundoff * kUnitRoundoff, 4);
// sqrt(2^-53), the relative step of a forward difference: 1.053671212772351e-8;
// twice it 2.107342425544702e-8; 1e-1 and 1e-4 times it 1.053671212772351e-9
// and 1.053671212772351e-12.
inline constexpr double kRootUnitRoundoffDecimal = detail::StepUlps(detail::SquareRoot(kUnitRoundoff), 1);
inline constexpr double kRootUnitRoundoffTimes1eMinus1Decimal = detail::StepUlps(
    detail::TimesPowerOfTen(detail::SquareRoot(kUnitRoundoff), -1), 1);
inline constexpr double kTwiceRootUnitRoundoffDecimal = detail::StepUlps(
    2.0 * detail::SquareRoot(kUnitRoundoff), 1);
inline constexpr double kRootUnitRoundoffTimes1eMinus4Decimal = detail::StepUlps(
    detail::TimesPowerOfTen(detail::SquareRoot(kUnitRoundoff), -4), 1);
// (2^-53)^(1/3), the relative step of a central difference: 4.806217383937356e-6.
inline constexpr double kCubeRootUnitRoundoffDecimal = detail::StepUlps(detail::CubeRoot(kUnitRoundoff), 5);
// 2^-52 x 2^k: 2.220446049250314e-16, 8.881784197001256e-16,
// 1.7763568394002513e-15, 1.1368683772161608e-13.
inline constexpr double kEpsilonDecimal = detail::StepUlps(kEpsilon, 2);
inline constexpr double kEpsilonTimes4Decimal = detail::StepUlps(4.0 * kEpsilon, 2);
inline constexpr double kEpsilonTimes8Decimal = detail::StepUlps(8.0 * kEpsilon, 2);
inline constexpr double kEpsilonTimes512Decimal = detail::StepUlps(512.0 * kEpsilon, 2);
// The smallest normal as 2.225073858507202e-308: one ulp above; ten times
// it as 2.2250738585072018e-307, one ulp above.
inline constexpr double kSmallestNormalDecimal = detail::StepUlps(kSmallestNormal, 1);
inline constexpr double kSmallestNormalTimes1e1Decimal = detail::StepUlps(kSmallestNormalTimes1e1, 1);
// DBL_MAX / 10^4 and / 10^10: 1.7976931348623158e304, 1.7976931348623157e298.
inline constexpr double kLargestOver1e4Decimal = detail::StepUlps(detail::TimesPowerOfTen(kLargest, -4), 1);
inline constexpr double kLargestOver1e10Decimal = detail::StepUlps(detail::TimesPowerOfTen(kLargest, -10), 2);
// sqrt(DBL_MAX) / 100: 1.3407807929942597e152.
inline constexpr double kRootLargestOver1e2Decimal = detail::StepUlps(
    detail::TimesPowerOfTen(kRootLargest, -2), 1);
// sqrt(DBL_MAX) to 14 digits, 1.3407807929943e154: 136 ulps above the root.
inline constexpr double kRootLargestFourteenDigits = detail::StepUlps(kRootLargest, 136);
// log(DBL_MAX) to 14 digits, 709.78271289339: 53 ulps above.
inline constexpr double kLogLargestFourteenDigits = detail::StepUlps(kLogLargest, 53);

// ---- ten-digit decimals ----
// sqrt(DBL_MIN) = 2^-511 = 1.4916681462400413e-154 carried to ten digits
// by the guarded products (a product counts only when a factor reaches it),
// and ten times that. The ten-digit value lies 2.3 million ulps above the
// root, so it cannot be stepped to: it stays written out, here only.
inline constexpr double kRootSmallestNormalTenDigits = 1.491668147e-154;
inline constexpr double kRootSmallestNormalTimes10TenDigits = kRootSmallestNormalTenDigits * 10.0;

}  // namespace kestrel::machine
