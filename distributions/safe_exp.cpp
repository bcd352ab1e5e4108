// Cody and Waite's exponential: one reduction by the nearest multiple of
// ln 2, a rational approximation of e^r on [-ln2/2, ln2/2], and a final
// scaling by a power of two that moves the exponent field.
#include "distributions/safe_exp_pow.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "distributions/detail/scale_by_power_of_two.h"
#include "module/floating_point_error.h"
#include "module/host/debug_assert.h"
#include "module/machine_constants.h"

namespace kestrel {
namespace {

// ln of the largest double as it has always been carried, 53 ulps above.
constexpr double kOverflowThreshold = machine::kLogLargestFourteenDigits;  // 709.78271289339
// Below this e^x is under the smallest normal double.
constexpr double kUnderflowThreshold = -708.3964185;
// Below this in magnitude e^x rounds to 1.
constexpr double kNegligibleArgument = 2.710505e-20;

constexpr double kInverseLn2 = 1.4426950408889634;
constexpr double kLn2 = 0.6931471805599453;

// Cody-Waite coefficients: e^r = 2 (0.5 + P/(Q - P)) with g = r^2.
constexpr double kP0 = 0.25;
constexpr double kP1 = 0.006943600015117929;
constexpr double kP2 = 1.6520330026827912e-05;
constexpr double kQ0 = 0.5;
constexpr double kQ1 = 0.05555386669690012;
constexpr double kQ2 = 0.0004958628849054413;

// The block version's bit patterns and constants.
constexpr std::uint64_t kSignBit = 0x8000000000000000ull;
constexpr std::uint64_t kMagnitudeBits = ~kSignBit;
constexpr std::uint64_t kBlockLimitBits = std::bit_cast<std::uint64_t>(kSafeExpBlockLimit);
constexpr int kExponentBias = std::numeric_limits<double>::max_exponent - 1;  // 1023
constexpr int kExponentShift = std::numeric_limits<double>::digits - 1;       // 52
constexpr double kTwoToThe52 = 4503599627370496.0;

// 0.5 + P/(Q - P) times 2^(k+1), 2^(k+1) from its exponent field placed by
// adding 2^52 (the field is then the low bits of the sum) and shifting.
__attribute__((always_inline)) inline double ScaledHalf(double p, double q, double k) {
  const double half_scaled = 0.5 + p / (q - p);
  const double field = k + static_cast<double>(1 + kExponentBias);
  const double power_of_two = std::bit_cast<double>(std::bit_cast<std::uint64_t>(field + kTwoToThe52)
                                                    << kExponentShift);
  return half_scaled * power_of_two;
}

// Whether every value lies within the block limit (a NaN's bits are above
// the limit's): limit - |x| wraps past 2^63 when |x| is above it.
__attribute__((always_inline)) inline bool WithinBlockLimit(const double* in, std::size_t count) {
  std::uint64_t above_limit = 0;
  for (std::size_t i = 0; i < count; ++i) {
    above_limit |= kBlockLimitBits - (std::bit_cast<std::uint64_t>(in[i]) & kMagnitudeBits);
  }
  return (above_limit & kSignBit) == 0;
}

}  // namespace

double SafeExp(double x) {
  if (std::isnan(x)) return x;  // missing in, missing out
  if (x > kOverflowThreshold) throw FloatingPointException(FloatingPointFault::Overflow);
  if (x < kUnderflowThreshold) return 0.0;
  if (std::fabs(x) < kNegligibleArgument) return 1.0;

  const double nearest = std::trunc(std::fabs(x) * kInverseLn2 + 0.5);
  const int k = static_cast<int>(x < 0.0 ? -nearest : nearest);
  const double r = x - k * kLn2;
  const double g = r * r;
  const double p = r * ((kP2 * g + kP1) * g + kP0);
  const double q = (kQ2 * g + kQ1) * g + kQ0;
  return distributions_detail::ScaleByPowerOfTwo(0.5 + p / (q - p), k + 1);
}

namespace {

// SafeExp's steps without its branches, for values within the block limit.
// Within it the nearest multiple of ln 2 fits an int32 (so truncating
// through one is std::trunc), 0.5 + P/(Q - P) is a normal number in
// [0.25, 1) and 2^(k+1) a normal power of two, so the product is exactly the
// scaling that moves the exponent field. Below 2.7e-20 in magnitude the
// steps give exactly 1, as SafeExp's shortcut does.
__attribute__((always_inline)) inline bool ExpRows(const double* in, double* result, std::size_t count) {
  if (!WithinBlockLimit(in, count)) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const double v = in[i];
    const double nearest = static_cast<double>(static_cast<std::int32_t>(std::fabs(v) * kInverseLn2 + 0.5));
    // (-0 for a small negative v changes nothing: r = v - 0 either way.)
    const double k = std::copysign(nearest, v);
    const double r = v - k * kLn2;
    const double g = r * r;
    const double p = r * ((kP2 * g + kP1) * g + kP0);
    const double q = (kQ2 * g + kQ1) * g + kQ0;
    result[i] = ScaledHalf(p, q, k);
  }
  return true;
}

// ExpRows of v and of -v at once. The two share the reduction's nearest
// multiple of ln 2 (up to its sign) and r^2: with round-to-nearest,
// (-v) - (-k) ln2 is -(v - k ln2) but for the sign of a zero, so r^2, and
// with it each polynomial of r^2, is the same for both; each side then takes
// its own r, P, quotient and scaling.
__attribute__((always_inline)) inline bool ExpPairRows(const double* in, double* plus, double* minus,
                                                       std::size_t count) {
  if (!WithinBlockLimit(in, count)) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const double v = in[i];
    const double nearest = static_cast<double>(static_cast<std::int32_t>(std::fabs(v) * kInverseLn2 + 0.5));
    const double k = std::copysign(nearest, v);
    const double r = v - k * kLn2;
    const double g = r * r;
    const double p_factor = (kP2 * g + kP1) * g + kP0;
    const double q = (kQ2 * g + kQ1) * g + kQ0;
    plus[i] = ScaledHalf(r * p_factor, q, k);
    const double minus_v = -v;
    const double minus_k = std::copysign(nearest, minus_v);
    const double minus_r = minus_v - minus_k * kLn2;
    minus[i] = ScaledHalf(minus_r * p_factor, q, minus_k);
  }
  return true;
}

// The block routines compiled for each instruction set, their loops
// vectorised eight, four or two values at a time. No multiply is fused with
// its add in any of them (the build forbids contraction), and IEEE
// arithmetic gives the same bits in a vector lane as in a scalar register,
// so each gives SafeExp's bits.
bool ExpRowsBaseline(const double* in, double* result, std::size_t count) {
  return ExpRows(in, result, count);
}
bool ExpPairRowsBaseline(const double* in, double* plus, double* minus, std::size_t count) {
  return ExpPairRows(in, plus, minus, count);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) bool ExpRowsAvx2(const double* in, double* result, std::size_t count) {
  return ExpRows(in, result, count);
}
__attribute__((target("avx2"))) bool ExpPairRowsAvx2(const double* in, double* plus, double* minus,
                                                     std::size_t count) {
  return ExpPairRows(in, plus, minus, count);
}
__attribute__((target("avx512f"))) bool ExpRowsAvx512(const double* in, double* result, std::size_t count) {
  return ExpRows(in, result, count);
}
__attribute__((target("avx512f"))) bool ExpPairRowsAvx512(const double* in, double* plus, double* minus,
                                                          std::size_t count) {
  return ExpPairRows(in, plus, minus, count);
}

// What this processor runs, asked once.
const bool kExpBlocksRunAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
const bool kExpBlocksRunAvx512 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") != 0;
}();
#endif

// The form that runs for `asked`: it, or the widest narrower one this
// processor has.
ExpBlockForm ExpFormRun(ExpBlockForm asked) {
#if defined(__x86_64__)
  if (asked == ExpBlockForm::kAvx512 && kExpBlocksRunAvx512) return ExpBlockForm::kAvx512;
  if (asked != ExpBlockForm::kBaseline && kExpBlocksRunAvx2) return ExpBlockForm::kAvx2;
#else
  static_cast<void>(asked);
#endif
  return ExpBlockForm::kBaseline;
}

}  // namespace

bool SafeExpBlock(std::span<const double> x, std::span<double> out, ExpBlockForm form) {
  KESTREL_ASSERT(out.size() == x.size());
  switch (ExpFormRun(form)) {
#if defined(__x86_64__)
    case ExpBlockForm::kAvx512:
      return ExpRowsAvx512(x.data(), out.data(), x.size());
    case ExpBlockForm::kAvx2:
      return ExpRowsAvx2(x.data(), out.data(), x.size());
#endif
    default:
      return ExpRowsBaseline(x.data(), out.data(), x.size());
  }
}

bool SafeExpPairBlock(std::span<const double> x, std::span<double> exp_x, std::span<double> exp_minus_x,
                      ExpBlockForm form) {
  KESTREL_ASSERT(exp_x.size() == x.size() && exp_minus_x.size() == x.size());
  switch (ExpFormRun(form)) {
#if defined(__x86_64__)
    case ExpBlockForm::kAvx512:
      return ExpPairRowsAvx512(x.data(), exp_x.data(), exp_minus_x.data(), x.size());
    case ExpBlockForm::kAvx2:
      return ExpPairRowsAvx2(x.data(), exp_x.data(), exp_minus_x.data(), x.size());
#endif
    default:
      return ExpPairRowsBaseline(x.data(), exp_x.data(), exp_minus_x.data(), x.size());
  }
}

}  // namespace kestrel
