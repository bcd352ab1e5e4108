// Guarded exponential and power: thresholds, exact special cases, the
// exceptions, and agreement with the runtime's exp and pow elsewhere.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "distributions/detail/scale_by_power_of_two.h"
#include "distributions/missing_value.h"
#include "distributions/safe_exp_pow.h"
#include "module/floating_point_error.h"

namespace kestrel {
namespace {

FloatingPointFault FaultOf(double (*call)()) {
  try {
    call();
  } catch (const FloatingPointException& e) {
    return e.fault();
  }
  ADD_FAILURE() << "no floating-point exception";
  return FloatingPointFault::Invalid;
}

TEST(SafeExp, OverflowThresholdRaisesTheOverflowFault) {
  const double near_limit = SafeExp(709.78);
  EXPECT_TRUE(std::isfinite(near_limit));
  EXPECT_NEAR(near_limit / std::exp(709.78), 1.0, 1e-13);
  EXPECT_EQ(FaultOf([] { return SafeExp(709.7828); }), FloatingPointFault::Overflow);
  EXPECT_EQ(FaultOf([] { return SafeExp(std::numeric_limits<double>::infinity()); }),
            FloatingPointFault::Overflow);
  try {
    SafeExp(710.0);
  } catch (const FloatingPointException& e) {
    EXPECT_EQ(e.code(), 0xC0000091u);
  }
}

TEST(SafeExp, UnderflowAndNegligibleArguments) {
  EXPECT_EQ(SafeExp(-708.3964186), 0.0);
  const double smallest = SafeExp(-708.39);
  EXPECT_TRUE(std::isnormal(smallest));
  EXPECT_NEAR(smallest / 2.2395e-308, 1.0, 1e-4);
  EXPECT_EQ(SafeExp(1e-21), 1.0);
  EXPECT_EQ(SafeExp(0.0), 1.0);
  EXPECT_EQ(SafeExp(-std::numeric_limits<double>::infinity()), 0.0);
}

TEST(SafeExp, OneIsEWithinOneUlp) {
  const double e = 2.718281828459045;  // nearest double to e
  EXPECT_LE(std::fabs(SafeExp(1.0) - e), std::nextafter(e, 3.0) - e);
}

TEST(SafeExp, AgreesWithTheRuntimeAcrossItsRange) {
  // The single-step reduction with an unsplit ln 2 costs up to k * 2.3e-17
  // in r (k <= 1022), so the relative error grows to about 3e-14 at the ends.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> argument(-708.0, 709.7);
  for (int i = 0; i < 20000; ++i) {
    const double x = argument(rng);
    EXPECT_LE(std::fabs(SafeExp(x) / std::exp(x) - 1.0), 1e-13) << x;
  }
}

// The arguments the block routines are checked over: the shortcut's small
// arguments, signed zeros, subnormals, the limits, the rounding ties of the
// reduction (odd multiples of ln2 / 2, where the nearest multiple is
// decided) and random values over the block range, drawn with `seed`.
std::vector<double> BlockArguments(std::uint64_t seed) {
  std::vector<double> x = {0.0,     -0.0,     1e-300, -1e-300, 4.9e-324, -4.9e-324, 2.7e-20, -2.7e-20,
                           2.8e-20, -2.8e-20, 1e-17,  -1e-17,  1.0,      -1.0,      700.0,   -700.0,
                           699.99,  -699.99,  0.5,    -0.5,    1e-8,     -1e-8};
  for (int m = -2021; m <= 2021; m += 2) {
    const double tie = m * 0.5 * 0.6931471805599453;
    if (std::fabs(tie) > kSafeExpBlockLimit) continue;
    x.insert(x.end(), {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 2 * tie + 1)});
  }
  std::mt19937_64 generator(seed);
  std::uniform_real_distribution<double> wide(-kSafeExpBlockLimit, kSafeExpBlockLimit);
  std::uniform_real_distribution<double> narrow(-3.0, 3.0);
  for (int i = 0; i < 20000; ++i) x.insert(x.end(), {wide(generator), narrow(generator)});
  return x;
}

// The block routines' compiled forms: each (or, on a processor without it,
// the widest narrower one it runs) must give the same bits.
struct ExpFormCase {
  const char* name;
  ExpBlockForm form;
};
constexpr ExpFormCase kExpForms[] = {
    {"Avx512", ExpBlockForm::kAvx512}, {"Avx2", ExpBlockForm::kAvx2}, {"Baseline", ExpBlockForm::kBaseline}};

// The block version is SafeExp value by value, to the bit, in every form.
TEST(SafeExpBlock, GivesSafeExpsBitsValueByValue) {
  const std::vector<double> x = BlockArguments(20261216);
  for (const ExpFormCase& c : kExpForms) {
    SCOPED_TRACE(c.name);
    std::vector<double> out(x.size());
    ASSERT_TRUE(SafeExpBlock(x, out, c.form));
    for (std::size_t i = 0; i < x.size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(out[i]), std::bit_cast<std::uint64_t>(SafeExp(x[i])))
          << "x = " << x[i];
    }
  }
}

// The values outside the block range, each at a place of a vector's lanes
// (the first, a middle one, the last) and in a loop's tail.
constexpr double kOutsideBlockRange[] = {700.0000000001,
                                         -700.5,
                                         709.0,
                                         -745.0,
                                         std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity(),
                                         std::numeric_limits<double>::quiet_NaN()};
constexpr std::size_t kOutsidePlaces[] = {0, 17, 31, 36};

TEST(SafeExpBlock, RefusesABlockWithAValueOutsideItsRange) {
  for (const ExpFormCase& c : kExpForms) {
    for (const double bad : kOutsideBlockRange) {
      for (const std::size_t place : kOutsidePlaces) {
        std::vector<double> x(37, 0.25);
        x[place] = bad;
        std::vector<double> out(x.size());
        EXPECT_FALSE(SafeExpBlock(x, out, c.form)) << c.name << " " << bad << " at " << place;
      }
    }
    const std::vector<double> empty;
    EXPECT_TRUE(SafeExpBlock(empty, {}, c.form)) << c.name;
  }
}

// The pair gives SafeExp of x and of -x to the bit, in every form, over the
// values the block test takes (signed zeros, subnormals, the shortcut's
// small values, the limits, the reduction's rounding ties and random
// values), and refuses what SafeExpBlock refuses.
TEST(SafeExpPairBlock, GivesSafeExpsBitsOfBothSigns) {
  const std::vector<double> x = BlockArguments(20261217);
  for (const ExpFormCase& c : kExpForms) {
    SCOPED_TRACE(c.name);
    std::vector<double> plus(x.size()), minus(x.size());
    ASSERT_TRUE(SafeExpPairBlock(x, plus, minus, c.form));
    for (std::size_t i = 0; i < x.size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(plus[i]), std::bit_cast<std::uint64_t>(SafeExp(x[i])))
          << "x = " << x[i];
      ASSERT_EQ(std::bit_cast<std::uint64_t>(minus[i]), std::bit_cast<std::uint64_t>(SafeExp(-x[i])))
          << "x = " << x[i];
    }
  }
}

TEST(SafeExpPairBlock, RefusesABlockWithAValueOutsideItsRange) {
  for (const ExpFormCase& c : kExpForms) {
    for (const double bad : kOutsideBlockRange) {
      for (const std::size_t place : kOutsidePlaces) {
        std::vector<double> x(37, 0.25);
        x[place] = bad;
        std::vector<double> plus(x.size()), minus(x.size());
        EXPECT_FALSE(SafeExpPairBlock(x, plus, minus, c.form)) << c.name << " " << bad << " at " << place;
      }
    }
  }
}

TEST(SafePow, ZeroBase) {
  EXPECT_EQ(SafePow(0.0, 0.0), 1.0);
  EXPECT_EQ(SafePow(0.0, -2.0), 0.0);
  EXPECT_EQ(SafePow(-0.0, 3.0), 0.0);
  EXPECT_EQ(SafePow(0.0, 0.5), 0.0);
}

TEST(SafePow, NegativeBases) {
  EXPECT_EQ(FaultOf([] { return SafePow(-8.0, 1.0 / 3.0); }),
            FloatingPointFault::NegativeBaseFractionalPower);
  EXPECT_EQ(SafePow(-2.0, 3.0), -8.0);
  EXPECT_EQ(SafePow(-2.0, -2.0), 0.25);
  // Beyond the 32-bit range the exponent is not treated as integral.
  EXPECT_EQ(FaultOf([] { return SafePow(-2.0, 3e9); }), FloatingPointFault::NegativeBaseFractionalPower);
  try {
    SafePow(-1.0, 0.5);
  } catch (const FloatingPointException& e) {
    EXPECT_EQ(e.code(), 0xE0000001u);
  }
}

TEST(SafePow, IntegralExponentsBySquaring) {
  EXPECT_EQ(SafePow(2.0, -3.0), 0.125);
  EXPECT_EQ(SafePow(3.0, 13.0), 1594323.0);
  EXPECT_EQ(SafePow(1.5, 0.0), 1.0);
  EXPECT_EQ(SafePow(10.0, -2147483647.0), 0.0);
}

TEST(SafePow, IntegralExponentOverflowIsReportedNotReturnedAsInfinity) {
  // Repeated squaring would hand back infinity here; the guarded power
  // reports the overflow like its other paths.
  EXPECT_EQ(FaultOf([] { return SafePow(10.0, 400.0); }), FloatingPointFault::Overflow);
  EXPECT_EQ(FaultOf([] { return SafePow(-10.0, 309.0); }), FloatingPointFault::Overflow);
  EXPECT_EQ(FaultOf([] { return SafePow(1e-310, -2.0); }), FloatingPointFault::Overflow);
}

TEST(SafePow, HugeExponents) {
  EXPECT_EQ(FaultOf([] { return SafePow(2.0, 3e9); }), FloatingPointFault::Overflow);
  EXPECT_EQ(SafePow(0.5, 3e9), 0.0);
  EXPECT_NEAR(SafePow(1.0 + 1e-10, 3e9), std::exp(0.3), 1e-6);
}

TEST(SafePow, FractionalExponentOutOfRangeGivesMissingOrZero) {
  EXPECT_TRUE(IsOrdinaryMissing(SafePow(1e300, 1.5)));
  const double tiny = SafePow(1e-300, 1.5);
  EXPECT_EQ(tiny, 0.0);
  EXPECT_FALSE(std::signbit(tiny));
}

TEST(SafePow, ExactSpecialCases) {
  EXPECT_EQ(SafePow(4.0, 0.5), 2.0);
  EXPECT_EQ(SafePow(1.0, 0.3), 1.0);
  EXPECT_EQ(SafePow(2.0, 0.5), std::sqrt(2.0));
}

TEST(SafePow, FractionalPowersMatchTheRuntimeToAnUlp) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> log_base(-40.0, 40.0);
  std::uniform_real_distribution<double> exponent(-17.0, 17.0);
  int compared = 0;
  for (int i = 0; i < 50000; ++i) {
    const double x = std::exp(log_base(rng));
    const double y = exponent(rng);
    const double reference = std::pow(x, y);
    if (!std::isnormal(reference)) continue;
    ++compared;
    EXPECT_LE(std::fabs(SafePow(x, y) - reference), 2.3e-16 * reference) << x << "^" << y;
  }
  EXPECT_GT(compared, 30000);
  // Subnormal bases and subnormal results go through their own steps.
  EXPECT_NEAR(SafePow(4.9406564584124654e-324, 0.25) / std::pow(4.9406564584124654e-324, 0.25), 1.0, 1e-15);
  EXPECT_NEAR(SafePow(1e-200, 1.54) / std::pow(1e-200, 1.54), 1.0, 1e-12);
}

TEST(ScaleByPowerOfTwo, MovesTheExponentAndSaturates) {
  using distributions_detail::ScaleByPowerOfTwo;
  EXPECT_EQ(ScaleByPowerOfTwo(0.75, 3), 6.0);
  EXPECT_EQ(ScaleByPowerOfTwo(-0.75, -2), -0.1875);
  EXPECT_EQ(ScaleByPowerOfTwo(0.0, 5), 0.0);
  EXPECT_TRUE(std::isinf(ScaleByPowerOfTwo(1.0, 1024)));
  EXPECT_EQ(ScaleByPowerOfTwo(std::numeric_limits<double>::min(), -1), 0.0);
  EXPECT_EQ(ScaleByPowerOfTwo(std::numeric_limits<double>::denorm_min(), 1),
            2 * std::numeric_limits<double>::denorm_min());
}

}  // namespace
}  // namespace kestrel
