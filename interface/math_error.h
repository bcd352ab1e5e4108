#pragma once
// The exception record a math library hands to its error routine when a
// double function meets a domain or range error: the error's kind, the
// function's name, its arguments and the result it will return (which the
// routine may replace). The module's error-support table sends the double
// precision errors to the host (HostMathError, table 1 entry 2).
#include <cstddef>
#include <cstdint>

namespace nuv {

namespace math_error {
inline constexpr std::int32_t kDomain = 1;       // argument outside the function's domain
inline constexpr std::int32_t kSingularity = 2;  // pole
inline constexpr std::int32_t kOverflow = 3;     // result too large
inline constexpr std::int32_t kUnderflow = 4;    // result too small
inline constexpr std::int32_t kTotalLoss = 5;    // total loss of significance
inline constexpr std::int32_t kPartialLoss = 6;  // partial loss of significance
}  // namespace math_error

struct MathException {
  std::int32_t kind;
  const char* function;
  double first;
  double second;
  double result;
};
static_assert(offsetof(MathException, function) == 8);
static_assert(offsetof(MathException, first) == 16);
static_assert(offsetof(MathException, result) == 32);
static_assert(sizeof(MathException) == 40);

}  // namespace nuv
