// The machine constants against independent derivations at run time
// (std::sqrt, std::nextafter, std::ldexp on the C library's DBL_ values)
// and against the decimals the numerical routines have always carried, so
// that replacing a literal by its name changes no bit.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>

#include "module/machine_constants.h"

namespace kestrel::machine {
namespace {

// x stepped by `ulps` doubles away from zero, by the C library.
double Stepped(double x, int ulps) {
  // The loop target carries the sign of x, so a negative x moves down, away from zero. Zero itself
  // takes the -DBL_MAX branch. Stepping stops changing the value once it reaches DBL_MAX in
  // magnitude. For example, 2^-53 stepped by 2 gives 2^-53 + 2^-104, since doubles just above
  // 2^-53 lie 2^-105 apart.
  for (; ulps > 0; --ulps) x = std::nextafter(x, x > 0 ? DBL_MAX : -DBL_MAX);
  // A negative count walks towards zero and stays there on arrival. At most one of the two loops
  // runs, because the first leaves the count at zero.
  for (; ulps < 0; ++ulps) x = std::nextafter(x, 0.0);
  return x;
}

// Scales by 10^k one factor at a time, rounding after each step. Those roundings are part of the
// result: the step counts in the table below are measured from it, so a single multiplication by a
// power of ten could shift them.
double TimesTen(double x, int k) {
  for (; k > 0; --k) x *= 10.0;
  // Divides by 10 instead of multiplying by 0.1, which has no exact double and could round
  // differently.
  for (; k < 0; ++k) x /= 10.0;
  return x;
}

TEST(MachineConstants, TheMachinesOwnAreTheCLibrarys) {
  EXPECT_EQ(kEpsilon, DBL_EPSILON);
  // Exactly half of DBL_EPSILON, which is 2^-52; ldexp introduces no rounding here.
  EXPECT_EQ(kUnitRoundoff, std::ldexp(1.0, -53));
  EXPECT_EQ(kSmallestNormal, DBL_MIN);
  EXPECT_EQ(kLargest, DBL_MAX);
  EXPECT_EQ(kRootLargest, std::sqrt(DBL_MAX));
  // Exact equality leans on the C library's log: one that rounds the last bit differently fails
  // here and in the LogLargest row.
  EXPECT_EQ(kLogLargest, std::log(DBL_MAX));
}

struct PinnedConstant {
  // Also becomes the suffix of the generated test's name, so it must be unique in the table and
  // hold only letters, digits or underscores.
  const char* name;
  double value;       // the header's constant
  double derivation;  // computed here from the C library
  double decimal;     // the decimal the routines carried
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PinnedConstant. Without it a failure would show the struct's raw bytes.
void PrintTo(const PinnedConstant& c, std::ostream* os) { *os << c.name; }

class MachineConstantPin : public ::testing::TestWithParam<PinnedConstant> {};

// EXPECT_EQ compares doubles with no tolerance, so a difference of one step fails. For nonzero
// finite values, equality means identical bits.
TEST_P(MachineConstantPin, IsItsDerivationAndItsDecimalBitForBit) {
  EXPECT_EQ(GetParam().value, GetParam().derivation);
  EXPECT_EQ(GetParam().value, GetParam().decimal);
}

// Computed here and not taken from the header, so the rows derived from it do not lean on the
// constant they check. As a power of two it also squares exactly, to 2^-106.
const double kU = std::ldexp(1.0, -53);

// The step count is the distance from the derived value up to the shortened decimal. Scaling by a
// power of two keeps it: the epsilon rows for 1, 4, 8 and 512 all use 2. Spacing matters too:
// sqrt(DBL_MAX) rounds to the double just below 2^512, so the first of the 136 steps lands on
// 2^512 and the later ones are twice as long. The last row derives from another header constant,
// which the test below ties to sqrt(DBL_MIN).
INSTANTIATE_TEST_SUITE_P(
    Constants, MachineConstantPin,
    ::testing::Values(
        PinnedConstant{"RootLargest", kRootLargest, std::sqrt(DBL_MAX), 1.3407807929942596e154},
        PinnedConstant{"SmallestNormalTimes1e1", kSmallestNormalTimes1e1, TimesTen(DBL_MIN, 1),
                       2.2250738585072014e-307},
        PinnedConstant{"SmallestNormalTimes1e2", kSmallestNormalTimes1e2, TimesTen(DBL_MIN, 2),
                       2.2250738585072014e-306},
        PinnedConstant{"SmallestNormalTimes1e3", kSmallestNormalTimes1e3, TimesTen(DBL_MIN, 3),
                       2.2250738585072014e-305},
        PinnedConstant{"SmallestNormalTimes1e4", kSmallestNormalTimes1e4, TimesTen(DBL_MIN, 4),
                       2.2250738585072014e-304},
        PinnedConstant{"SmallestNormalTimes1e5", kSmallestNormalTimes1e5, TimesTen(DBL_MIN, 5),
                       2.2250738585072014e-303},
        PinnedConstant{"UnitRoundoffDecimal", kUnitRoundoffDecimal, Stepped(kU, 2), 1.110223024625157e-16},
        PinnedConstant{"UnitRoundoffTimes1e1Decimal", kUnitRoundoffTimes1e1Decimal,
                       Stepped(TimesTen(kU, 1), 2), 1.110223024625157e-15},
        PinnedConstant{"UnitRoundoffTimes1e2Decimal", kUnitRoundoffTimes1e2Decimal,
                       Stepped(TimesTen(kU, 2), 3), 1.110223024625157e-14},
        PinnedConstant{"UnitRoundoffTimes1e3Decimal", kUnitRoundoffTimes1e3Decimal,
                       Stepped(TimesTen(kU, 3), 4), 1.110223024625157e-13},
        PinnedConstant{"UnitRoundoffTimes1e4Decimal", kUnitRoundoffTimes1e4Decimal,
                       Stepped(TimesTen(kU, 4), 2), 1.110223024625157e-12},
        PinnedConstant{"UnitRoundoffTimes1e5Decimal", kUnitRoundoffTimes1e5Decimal,
                       Stepped(TimesTen(kU, 5), 3), 1.110223024625157e-11},
        PinnedConstant{"UnitRoundoffTimes1e7Decimal", kUnitRoundoffTimes1e7Decimal,
                       Stepped(TimesTen(kU, 7), 2), 1.110223024625157e-9},
        PinnedConstant{"UnitRoundoffSquaredDecimal", kUnitRoundoffSquaredDecimal, Stepped(kU* kU, 4),
                       1.232595164407832e-32},
        PinnedConstant{"RootUnitRoundoffDecimal", kRootUnitRoundoffDecimal, Stepped(std::sqrt(kU), 1),
                       1.053671212772351e-8},
        PinnedConstant{"TwiceRootUnitRoundoffDecimal", kTwiceRootUnitRoundoffDecimal,
                       Stepped(2.0 * std::sqrt(kU), 1), 2.107342425544702e-8},
        PinnedConstant{"RootUnitRoundoffTimes1eMinus4Decimal", kRootUnitRoundoffTimes1eMinus4Decimal,
                       Stepped(TimesTen(std::sqrt(kU), -4), 1), 1.053671212772351e-12},
        PinnedConstant{"RootUnitRoundoffTimes1eMinus1Decimal", kRootUnitRoundoffTimes1eMinus1Decimal,
                       Stepped(TimesTen(std::sqrt(kU), -1), 1), 1.053671212772351e-9},
        PinnedConstant{"CubeRootUnitRoundoffDecimal", kCubeRootUnitRoundoffDecimal, Stepped(std::cbrt(kU), 5),
                       4.806217383937356e-6},
        PinnedConstant{"EpsilonDecimal", kEpsilonDecimal, Stepped(DBL_EPSILON, 2), 2.220446049250314e-16},
        PinnedConstant{"EpsilonTimes4Decimal", kEpsilonTimes4Decimal, Stepped(4 * DBL_EPSILON, 2),
                       8.881784197001256e-16},
        PinnedConstant{"EpsilonTimes8Decimal", kEpsilonTimes8Decimal, Stepped(8 * DBL_EPSILON, 2),
                       1.7763568394002513e-15},
        PinnedConstant{"EpsilonTimes512Decimal", kEpsilonTimes512Decimal, Stepped(512 * DBL_EPSILON, 2),
                       1.1368683772161608e-13},
        PinnedConstant{"SmallestNormalDecimal", kSmallestNormalDecimal, Stepped(DBL_MIN, 1),
                       2.225073858507202e-308},
        PinnedConstant{"SmallestNormalTimes1e1Decimal", kSmallestNormalTimes1e1Decimal,
                       Stepped(TimesTen(DBL_MIN, 1), 1), 2.2250738585072018e-307},
        PinnedConstant{"LargestOver1e4Decimal", kLargestOver1e4Decimal, Stepped(TimesTen(DBL_MAX, -4), 1),
                       1.7976931348623158e304},
        PinnedConstant{"LargestOver1e10Decimal", kLargestOver1e10Decimal, Stepped(TimesTen(DBL_MAX, -10), 2),
                       1.7976931348623157e298},
        PinnedConstant{"RootLargestOver1e2Decimal", kRootLargestOver1e2Decimal,
                       Stepped(TimesTen(std::sqrt(DBL_MAX), -2), 1), 1.3407807929942597e152},
        PinnedConstant{"LogLargest", kLogLargest, std::log(DBL_MAX), 709.782712893384},
        PinnedConstant{"RootLargestFourteenDigits", kRootLargestFourteenDigits,
                       Stepped(std::sqrt(DBL_MAX), 136), 1.3407807929943e154},
        PinnedConstant{"LogLargestFourteenDigits", kLogLargestFourteenDigits, Stepped(std::log(DBL_MAX), 53),
                       709.78271289339},
        PinnedConstant{"RootSmallestNormalTimes10TenDigits", kRootSmallestNormalTimes10TenDigits,
                       10.0 * kRootSmallestNormalTenDigits, 1.491668147e-153}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// The ten-digit root of DBL_MIN agrees with the root to those ten digits.
TEST(MachineConstants, TheTenDigitRootOfTheSmallestNormalIsThatRoot) {
  // The tolerance is relative, about 1.5e-163 for a root near 1.5e-154. A plain 1e-9 would accept
  // even zero.
  EXPECT_NEAR(kRootSmallestNormalTenDigits, std::sqrt(DBL_MIN), 1e-9 * std::sqrt(DBL_MIN));
}

}  // namespace
}  // namespace kestrel::machine
