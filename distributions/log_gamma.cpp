// ln Gamma: Stirling's series from 15 up; below, the recurrence
// Gamma(x + 1) = x Gamma(x) brings the argument to [1, 2], where two rational
// approximations (around 1 and around 2) take over.
#include <bit>
#include <cmath>

#include "distributions/detail/gamma_constants.h"
#include "distributions/gamma_functions.h"
#include "module/machine_constants.h"

namespace kestrel {
namespace {

// One ulp above the smallest normal double (2.225073858507202e-308).
constexpr double kSmallestArgument = std::bit_cast<double>(0x0010000000000001ull);
constexpr double kLogGammaOfNonPositive = -99.0;
constexpr double kOneUlpAtOne = machine::kUnitRoundoffDecimal;
constexpr double kLogGammaStirlingFrom = 15.0;
constexpr double kLogGammaOfOneAndAHalf = 0.12078223763524522;

// ln Gamma(1 + c) = c N1(c) / D1(c) for b = 1 + c in [1, 1.5).
double LogGammaNearOne(double c) {
  const double numerator = ((((((0.002126546376940967 * c + 0.05692342633165193) * c + 0.36252537533106266) *
                                   c +
                               0.7494577256954738) *
                                  c +
                              0.2079812846119617) *
                                 c -
                             0.8017986934675778) *
                                c -
                            0.5772156649015329);
  const double denominator =
      1.0 + (((((0.0005124543681927987 * c + 0.026724016735058816) * c + 0.31469269123782706) * c +
               1.4276752135116328) *
                  c +
              2.9550965510668346) *
                 c +
             2.8139668163177345) *
                c;
  return c * numerator / denominator;
}

// ln Gamma(2 + c) = c N2(c) / D2(c) for b = 2 + c in [1.5, 2].
double LogGammaNearTwo(double c) {
  const double numerator =
      ((((((9.627912858833401e-05 * c + 0.004410493669232917) * c + 0.05678875296955259) * c +
          0.3098673634213962) *
             c +
         0.8058203645027399) *
            c +
        0.9712118746069075) *
           c +
       0.42278433509846713);
  const double denominator =
      1.0 + (((((2.1326962979603636e-05 * c + 0.0016767266689027731) * c + 0.03194668377437606) * c +
               0.24611091348667924) *
                  c +
              0.8949255863507323) *
                 c +
             1.5344580849517535) *
                c;
  return c * numerator / denominator;
}

}  // namespace

double LogGamma(double x) {
  // Also catches NaN: a missing argument has no gamma function.
  if (!(x > kSmallestArgument)) return kLogGammaOfNonPositive;
  if (std::fabs(x - 1.0) < kOneUlpAtOne || std::fabs(x - 2.0) < kOneUlpAtOne) return 0.0;
  if (x >= kLogGammaStirlingFrom) {
    return distributions_detail::kLogSqrtTwoPi - x + (x - 0.5) * std::log(x) + StirlingCorrection(x);
  }

  double factor = 1.0;
  double b = x;
  while (b < 1.0) {
    factor /= b;
    b += 1.0;
  }
  while (b > 2.0) {
    b -= 1.0;
    factor *= b;
  }
  const double log_factor = std::log(factor);

  if (std::fabs(x - 0.5 - std::trunc(x)) < kOneUlpAtOne) return log_factor - kLogGammaOfOneAndAHalf;
  if (b < 1.5) return log_factor + LogGammaNearOne(b - 1.0);
  return log_factor + LogGammaNearTwo(b - 2.0);
}

}  // namespace kestrel
