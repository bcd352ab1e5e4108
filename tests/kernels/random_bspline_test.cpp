// Uniform random numbers and the B-spline basis.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "kernels/bspline_basis.h"
#include "kernels/uniform_random.h"

namespace kestrel {
namespace {

// The modulus is the prime 2^31 - 1. Both constants are 64-bit because the tests below multiply a
// full 32-bit seed by the multiplier: the product stays below 2^61, where 32-bit arithmetic would
// wrap before the remainder is taken.
constexpr std::uint64_t kModulus = 2147483647u;
constexpr std::uint64_t kMultiplier = 397204094u;

// UniformRandom changes the seed in place, so each step starts from the seed the previous one
// left. From seed 1 the next seed is the multiplier itself, and the value is that seed over the
// modulus: 397204094 / 2147483647 = 0.18496...
TEST(UniformRandomTest, SeedOneGivesThePublishedSequence) {
  std::int32_t seed = 1;
  const std::int32_t seeds[] = {397204094, 2083249653, 858616159};
  const double values[] = {0.18496256982207418, 0.9700887156511139, 0.3998243060893492};
  for (int k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(UniformRandom(seed), values[k]);
    EXPECT_EQ(seed, seeds[k]);
  }
}

struct SeedCase {
  const char* name;
  std::int32_t seed;
  // The state expected after one call. The expected value follows from it, as nextSeed /
  // 2147483647.
  std::int32_t nextSeed;
};

TEST(UniformRandomTest, SpecialSeeds) {
  // 0xFFFFFFFF is 4294967295 = 2 * 2147483647 + 1, so read unsigned it leaves remainder 1 and
  // steps exactly like seed 1. Read as the signed value -1 it would give another residue.
  const SeedCase cases[] = {
      {"zero is a fixed point", 0, 0},
      {"all ones read unsigned is congruent to 1", static_cast<std::int32_t>(0xFFFFFFFFu), 397204094},
      {"the modulus itself maps to 0", 2147483647, 0},
  };
  for (const SeedCase& c : cases) {
    std::int32_t seed = c.seed;
    const double value = UniformRandom(seed);
    EXPECT_EQ(seed, c.nextSeed) << c.name;
    EXPECT_DOUBLE_EQ(value, c.nextSeed / 2147483647.0) << c.name;
  }
}

// The seed whose successor is 2147483646 gives the largest value, below 1.
TEST(UniformRandomTest, NeverReturnsOne) {
  // Inverse of the multiplier modulo 2^31 - 1 by Fermat: a^(p-2).
  std::uint64_t inverse = 1;
  std::uint64_t base = kMultiplier;
  // Square and multiply over the bits of p - 2. Before each pass, inverse * base^e is congruent to
  // a^(p-2). Both factors are residues below 2^31, so no product overflows 64 bits.
  for (std::uint64_t e = kModulus - 2; e != 0; e >>= 1) {
    if (e & 1u) inverse = inverse * base % kModulus;
    base = base * base % kModulus;
  }
  // Multiplying this seed by the multiplier gives p - 1 modulo p, the largest residue and so the
  // largest value the generator can return.
  const std::uint64_t predecessor = (kModulus - 1) * inverse % kModulus;
  std::int32_t seed = static_cast<std::int32_t>(predecessor);
  const double value = UniformRandom(seed);
  EXPECT_EQ(seed, 2147483646);
  EXPECT_LT(value, 1.0);
  EXPECT_DOUBLE_EQ(value, 2147483646.0 / 2147483647.0);
}

TEST(UniformRandomTest, AgreesWithPlainModularArithmetic) {
  std::mt19937_64 rng(7);
  for (int k = 0; k < 20000; ++k) {
    // Keeps the low 32 bits, so about half of the seeds are negative once cast to int32_t. The
    // expected value below is computed from the unsigned reading.
    const std::uint32_t raw = static_cast<std::uint32_t>(rng());
    std::int32_t seed = static_cast<std::int32_t>(raw);
    const double value = UniformRandom(seed);
    const std::uint64_t expected = static_cast<std::uint64_t>(raw) * kMultiplier % kModulus;
    ASSERT_EQ(static_cast<std::uint32_t>(seed), expected) << raw;
    ASSERT_GE(value, 0.0);
    ASSERT_LT(value, 1.0);
  }
}

// ---- B-spline basis ----

struct BSplineCase {
  const char* name;
  double x;
  int degree;
  std::vector<double> knots;
  // The interval argument is read and written: this is the value it holds before the call, and
  // expectedInterval the one after it.
  int startInterval;
  int expectedResult;
  // Counted from 1: interval i lies between knots[i - 1] and knots[i]. For x = 1.5 on knots 0, 1,
  // 2, 3 it is 2.
  int expectedInterval;
  std::vector<double> expectedOut;
};

TEST(BSplineBasisTest, WorkedCases) {
  const std::vector<double> knots{0, 1, 2, 3};
  const BSplineCase cases[] = {
      {"degree 1 inside", 1.5, 1, knots, 1, kBSplineInsideRange, 2, {0.5, 0.5}},
      {"degree 0 inside", 1.5, 0, knots, 0, kBSplineInsideRange, 2, {1.0}},
      {"degree 0 has no left test", -5.0, 0, knots, 0, kBSplineInsideRange, 0, {1.0}},
      {"degree 0 beyond the limit knot", 3.5, 0, knots, 0, kBSplineRightOfRange, 3, {1.0}},
      {"x at the limit knot is inside, last interval", 3.0, 1, knots, 1, kBSplineInsideRange, 3, {0.0, 1.0}},
      {"peak of the hat over 1..3", 2.0, 1, knots, 1, kBSplineInsideRange, 3, {1.0, 0.0}},
      {"right of range", 3.5, 1, knots, 1, kBSplineRightOfRange, 3, {0.0, 1.0}},
      {"left of range",
       -0.5,
       2,
       std::vector<double>{0, 1, 2, 3, 4, 5},
       2,
       kBSplineLeftOfRange,
       2,
       {1.0, 0.0, 0.0}},
      {"repeated interior knot",
       1.5,
       1,
       std::vector<double>{0, 1, 1, 2},
       1,
       kBSplineInsideRange,
       3,
       {0.5, 0.5}},
      // Knots 2, 2 at the limit: both differences vanish, the zero
      // denominator contributes 0 instead of a NaN.
      {"zero denominator", 2.0, 1, std::vector<double>{0, 1, 2, 2}, 1, kBSplineInsideRange, 3, {0.0, 0.0}},
  };
  for (const BSplineCase& c : cases) {
    int interval = c.startInterval;
    // No expected value is -7, so an element the call leaves unwritten fails the comparison.
    std::vector<double> out(static_cast<std::size_t>(c.degree) + 1, -7.0);
    std::vector<double> right(static_cast<std::size_t>(c.degree) + 1);
    std::vector<double> left(static_cast<std::size_t>(c.degree) + 1);
    const int result = BSplineBasis(c.x, c.degree, interval, c.knots, out, right, left);
    EXPECT_EQ(result, c.expectedResult) << c.name;
    EXPECT_EQ(interval, c.expectedInterval) << c.name;
    ASSERT_EQ(out.size(), c.expectedOut.size()) << c.name;
    for (std::size_t j = 0; j < out.size(); ++j)
      EXPECT_DOUBLE_EQ(out[j], c.expectedOut[j]) << c.name << " " << j;
  }
}

// The Cox-de Boor definition, evaluated recursively (0/0 taken as 0).
double CoxDeBoor(const std::vector<double>& t, int i, int k, double x) {
  // The half-open test gives a point on a knot to one interval only, and an empty interval between
  // repeated knots to none.
  if (k == 0) return (t[i] <= x && x < t[i + 1]) ? 1.0 : 0.0;
  double value = 0.0;
  const double leftSpan = t[i + k] - t[i];
  const double rightSpan = t[i + k + 1] - t[i + 1];
  // A zero span means repeated knots, and skipping the term avoids 0/0. For x = 1.5, i = 0, k = 1
  // on knots 0, 1, 2, 3 this term adds 0 and the next one (2 - 1.5) / 1 = 0.5.
  if (leftSpan != 0.0) value += (x - t[i]) / leftSpan * CoxDeBoor(t, i, k - 1, x);
  if (rightSpan != 0.0) value += (t[i + k + 1] - x) / rightSpan * CoxDeBoor(t, i + 1, k - 1, x);
  return value;
}

TEST(BSplineBasisTest, MatchesTheRecursiveDefinition) {
  std::mt19937_64 rng(11);
  std::vector<double> knots{0.0, 0.5, 1.0, 1.0, 2.5, 3.0, 4.0, 4.2, 5.0, 6.5, 7.0, 8.0};
  const int knotCount = static_cast<int>(knots.size());
  for (int degree = 1; degree <= 3; ++degree) {
    // Only between these knots do degree + 1 basis functions cover each point, which the sum to 1
    // below relies on. Degree 3 draws from knots[3] = 1.0 up to knots[8] = 5.0.
    std::uniform_real_distribution<double> point(knots[degree], knots[knotCount - degree - 1]);
    for (int trial = 0; trial < 200; ++trial) {
      const double x = point(rng);
      int interval = degree;  // the design-matrix builder's start value
      std::vector<double> out(degree + 1), right(degree), left(degree);
      ASSERT_EQ(BSplineBasis(x, degree, interval, knots, out, right, left), kBSplineInsideRange);
      EXPECT_LE(knots[interval - 1], x);
      EXPECT_LE(x, knots[interval]);
      double sum = 0.0;
      for (int j = 0; j <= degree; ++j) {
        // The functions that can be nonzero on an interval are consecutive and end at index
        // interval - 1. With degree 1 and x = 1.7, between knots[3] = 1.0 and knots[4] = 2.5, the
        // interval is 4 and j = 0, 1 stand for functions 2 and 3.
        const double expected = CoxDeBoor(knots, interval - 1 - degree + j, degree, x);
        EXPECT_NEAR(out[j], expected, 1e-13) << "degree " << degree << " x " << x << " j " << j;
        sum += out[j];
      }
      EXPECT_NEAR(sum, 1.0, 1e-13);  // partition of unity
    }
  }
}

}  // namespace
}  // namespace kestrel
