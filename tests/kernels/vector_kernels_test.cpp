/*
 * Checks the double-precision vector kernels on small inputs whose results can be worked out by
 * hand, and the checked variants that turn floating-point status flags into a
 * FloatingPointException. The state shared between tests is the MXCSR register of the calling
 * thread, so the tests that set it use the VectorKernelsTest fixture, which reloads a known word
 * before and after. FaultOf turns a throw into a value that can be compared. Where the order of
 * rounding is part of the contract, results are compared bit for bit with a sum written out in the
 * test.
 */
#include "kernels/vector_kernels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kernels/floating_point_guard.h"

namespace kestrel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kQuietNaN = std::numeric_limits<double>::quiet_NaN();

// Restores a clean floating-point state around each test that plays with it.
class VectorKernelsTest : public ::testing::Test {
 protected:
  // MXCSR status flags are sticky, so one raised by an earlier test would still be set here.
  // Loading the whole word resets flags, exception masks and rounding mode together.
  void SetUp() override { _mm_setcsr(kGuardedCallControlWord); }
  // Runs after a failed assertion too, so the flags a test sets on purpose do not reach tests that
  // run without this fixture.
  void TearDown() override { _mm_setcsr(kGuardedCallControlWord); }
};

// An empty result means the call returned normally; its return value is dropped. Only
// FloatingPointException is caught, so any other exception still fails the test.
std::optional<FloatingPointFault> FaultOf(auto&& call) {
  try {
    call();
  } catch (const FloatingPointException& e) {
    return e.fault();
  }
  return std::nullopt;
}

TEST_F(VectorKernelsTest, GuardedDotWithNoElementsMakesNoCallAndKeepsTheState) {
  // A sticky overflow flag would be cleared by the guard if it ran.
  const unsigned before = kGuardedCallControlWord | kMxcsrOverflowFlag;
  _mm_setcsr(before);
  EXPECT_EQ(DotProductChecked({}, {}), 0.0);
  // With a count of 0 the null pointers must not be read, and the strides have no effect.
  EXPECT_EQ(StridedDotProductChecked(nullptr, 1, nullptr, 1, 0), 0.0);
  EXPECT_EQ(AbsSumChecked(nullptr, 1, 0), 0.0);
  // Compares the whole register: a cleared overflow flag, a newly raised flag or a changed mask
  // would each show here.
  EXPECT_EQ(_mm_getcsr(), before);
}

struct GuardCase {
  const char* name;
  std::vector<double> x;
  std::vector<double> y;
  // Empty when the call must return without raising; it is compared directly with the result of
  // FaultOf.
  std::optional<FloatingPointFault> fault;
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const GuardCase& test_case, std::ostream* out) { *out << test_case.name; }

class GuardedDotCases : public VectorKernelsTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(GuardedDotCases, RaisesTheHighestPriorityFault) {
  const GuardCase& c = GetParam();
  EXPECT_EQ(FaultOf([&] { DotProductChecked(c.x, c.y); }), c.fault) << c.name;
  // Comparing an empty optional with a value gives false, so the clean case skips this block.
  if (c.fault == FloatingPointFault::Overflow) {
    // The flags of the call stay behind with every exception still masked.
    EXPECT_EQ(_mm_getcsr() & ~(kMxcsrIgnoredFlags | kMxcsrFaultFlags), kGuardedCallControlWord);
    EXPECT_NE(_mm_getcsr() & kMxcsrOverflowFlag, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, GuardedDotCases,
    ::testing::Values(
        GuardCase{"clean", {1, 2, 3}, {4, 5, 6}, std::nullopt},
        GuardCase{"overflowing product", {1e200, 1, 1}, {1e200, 1, 1}, FloatingPointFault::Overflow},
        // inf * 0 is invalid, 1e200 * 1e200 overflows: only overflow is raised.
        GuardCase{"overflow beats invalid", {1e200, kInf, 1}, {1e200, 0, 1}, FloatingPointFault::Overflow},
        GuardCase{"invalid alone", {kInf, 1, 1}, {0, 1, 1}, FloatingPointFault::Invalid}),
    [](const auto& param_info) {
      // GoogleTest accepts only letters, digits and underscores in these names, so "invalid alone"
      // is registered as "invalid_alone".
      std::string name = param_info.param.name;
      for (char& ch : name)
        if (ch == ' ') ch = '_';
      return name;
    });

TEST_F(VectorKernelsTest, StaleFlagsFromEarlierWorkDoNotRaise) {
  // Both flags are set before any arithmetic. The guard has to discard them before the call, or
  // this clean product, 1 + 4 + 9 = 14, would be reported as an overflow.
  _mm_setcsr(kGuardedCallControlWord | kMxcsrOverflowFlag | kMxcsrInvalidFlag);
  const std::vector<double> x{1, 2, 3};
  EXPECT_EQ(DotProductChecked(x, x), 14.0);
}

TEST(FloatingPointFaultPriority, OverflowThenDivisionThenInvalid) {
  struct Case {
    unsigned flags;
    FloatingPointFault expected;
  };
  // Each row drops the highest-ranking flag of the row before, so each step of the order is tested
  // with the lower-ranking flags still present.
  const Case cases[] = {
      {kMxcsrOverflowFlag | kMxcsrDivideByZeroFlag | kMxcsrInvalidFlag, FloatingPointFault::Overflow},
      {kMxcsrDivideByZeroFlag | kMxcsrInvalidFlag, FloatingPointFault::DivideByZero},
      {kMxcsrInvalidFlag, FloatingPointFault::Invalid},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FaultOf([&] { ThrowFloatingPointFault(c.flags); }), c.expected) << c.flags;
  }
}

// Each thread has its own MXCSR. An overflow on a worker thread would leave the caller's flags
// clear, and the guard would miss it.
TEST_F(VectorKernelsTest, LongVectorsStayOnTheCallingThreadSoFaultsAreSeen) {
  // Long enough for the library to use its own threads if it were allowed.
  std::vector<double> x(30000, 1.0);
  std::vector<double> y(30000, 2.0);
  EXPECT_EQ(DotProductChecked(x, y), 60000.0);
  EXPECT_EQ(AbsSumChecked(y.data(), 1, 30000), 60000.0);
  // The product 1e400 is beyond the largest double, about 1.8e308. Its place late in the vector
  // would put it in a later share if the work were split.
  x[25000] = 1e200;
  y[25000] = 1e200;
  EXPECT_EQ(FaultOf([&] { DotProductChecked(x, y); }), FloatingPointFault::Overflow);
  // Scaling even the elements of y that are 2.0 by 1e308 gives 2e308, which overflows.
  std::vector<double> z(30000, 1e308);
  EXPECT_EQ(FaultOf([&] { AxpyInPlaceChecked(z, y, 1e308); }), FloatingPointFault::Overflow);
}

TEST_F(VectorKernelsTest, AxpyCopiesYWhenAIsZeroEvenOverNaNs) {
  const std::vector<double> y{1, 2, 3};
  const std::vector<double> x{kQuietNaN, kInf, kQuietNaN};
  std::vector<double> z(3, -7.0);
  // By the formula, 0 * NaN and 0 * inf are both NaN, so a plain y + a * x would fill z with NaNs.
  // A zero factor must therefore bypass x altogether. The -7.0 fill shows that z is really
  // written.
  Axpy(z, y, x, 0.0);
  EXPECT_EQ(z, y);
  std::vector<double> in_place{1, 2, 3};
  // Output and y are the same vector here, so the copy has to leave the values as they were.
  Axpy(in_place, in_place, x, 0.0);
  EXPECT_EQ(in_place, y);
}

TEST_F(VectorKernelsTest, ShortInPlaceUpdatesDoNotTouchTheFloatingPointState) {
  const unsigned before = kGuardedCallControlWord | kMxcsrOverflowFlag;
  // The overflow flag is the marker again: a guarded call would clear it.
  _mm_setcsr(before);
  std::vector<double> y{1, 2};
  const std::vector<double> x{10, 20};
  Axpy(y, y, x, 0.5);
  EXPECT_EQ(y, (std::vector<double>{6, 12}));
  double strided_y[3] = {1, 0, 2};
  const double strided_x[4] = {10, 0, 0, 20};
  // The count of 2 is in elements, not array slots: y is used at 0 and 2, x at 0 and 3. That gives
  // 1 + 0.5 * 10 = 6 and 2 + 0.5 * 20 = 12.
  StridedAxpyChecked(strided_y, 2, strided_x, 3, 2, 0.5);
  EXPECT_EQ(strided_y[0], 6.0);
  EXPECT_EQ(strided_y[2], 12.0);
  // All the arithmetic above is exact, so not even the inexact flag may appear.
  EXPECT_EQ(_mm_getcsr(), before);
}

TEST_F(VectorKernelsTest, AxpyVariantsAgreeWithTheFormula) {
  const std::vector<double> x{1, 2, 3, 4, 5};
  const std::vector<double> y{10, 20, 30, 40, 50};
  std::vector<double> z(5);
  // The result is y + a * x, for example 10 + 2 * 1 = 12. Five elements leave a remainder after
  // blocks of two or four.
  Axpy(z, y, x, 2.0);
  EXPECT_EQ(z, (std::vector<double>{12, 24, 36, 48, 60}));
  std::vector<double> in_place = y;
  Axpy(in_place, in_place, x, 2.0);
  EXPECT_EQ(in_place, z);
  // Only slots 0, 3 and 6 take part: 10 - 1 = 9, 20 - 3 = 17 and 30 - 5 = 25.
  double strided[9] = {10, 0, 0, 20, 0, 0, 30, 0, 0};
  StridedAxpyChecked(strided, 3, x.data(), 2, 3, -1.0);  // x at 0, 2, 4
  EXPECT_EQ(strided[0], 9.0);
  EXPECT_EQ(strided[3], 17.0);
  EXPECT_EQ(strided[6], 25.0);
}

TEST(VectorKernels, DotProductAddsProductsInPairs) {
  // Left to right, 1.5 + 1e16 rounds to 1e16 + 2; in pairs the large terms
  // cancel first.
  const std::vector<double> x{0.75, 0.75, 1e16, -1e16, 3.0};
  const std::vector<double> ones(5, 1.0);
  // In pairs this is 1.5 + 0 + 3 = 4.5. In sequence, 1.5 is rounded to 2 beside 1e16, where
  // doubles are 2 apart, and the total becomes 5.
  const double paired = ((0.0 + (0.75 + 0.75)) + (1e16 + -1e16)) + 3.0;
  const double sequential = ((((0.75 + 0.75) + 1e16) + -1e16) + 3.0);
  // If both orders gave the same value, the check that follows would prove nothing.
  ASSERT_NE(paired, sequential);
  EXPECT_EQ(DotProduct(x, ones), paired);
  // Long vectors: every block size of the loop is crossed.
  std::vector<double> a(19), b(19);
  double expected = 0.0;
  // The total is 2 * 190 = 380. Small integers add exactly in any order, so a mismatch means an
  // element was skipped or used twice, not that rounding differed.
  for (int k = 0; k < 19; ++k) {
    a[k] = k + 1;
    b[k] = 2.0;
    expected += 2.0 * (k + 1);
  }
  EXPECT_EQ(DotProduct(a, b), expected);
  EXPECT_EQ(DotProduct({}, {}), 0.0);
}

// The sum DotProduct documents, written out: the products in consecutive
// pairs, the pair sums to one accumulator in order, an odd last product.
double PairwiseSumByDefinition(const std::vector<double>& x, const std::vector<double>& y) {
  // Starting from +0.0, the sum cannot become -0.0 in round-to-nearest: +0 + -0 is +0, and exact
  // cancellation also gives +0. Adding a zero pair therefore never changes a bit, which is why
  // such pairs can be skipped.
  double sum = 0.0;
  std::size_t k = 0;
  // Written as k + 2 <= size because size() - 1 would wrap around for an empty vector.
  for (; k + 2 <= x.size(); k += 2) sum += x[k] * y[k] + x[k + 1] * y[k + 1];
  if (k < x.size()) sum += x[k] * y[k];
  return sum;
}

struct SkippingDotCase {
  const char* name;
  std::vector<double> x;
  std::vector<double> y;
};

void PrintTo(const SkippingDotCase& c, std::ostream* out) { *out << c.name; }

// A design row of a CLASS model: intercept, a few continuous values, one 1
// among many level columns.
SkippingDotCase ClassRow(const char* name, std::size_t levels, std::size_t level, std::size_t continuous) {
  SkippingDotCase c{name, {}, {}};
  c.x.push_back(1.0);
  // Gives -0.27, -0.17, -0.07, 0.03 and so on. None is zero, and the values are inexact, so a
  // different order of addition can show in the last bits.
  for (std::size_t j = 0; j < continuous; ++j) c.x.push_back(0.1 * static_cast<double>(j + 1) - 0.37);
  for (std::size_t j = 0; j < levels; ++j) c.x.push_back(j == level ? 1.0 : 0.0);
  // The y values vary in scale from 2^0 down to 2^-6, and every third one is negative. For j = 9
  // the value is -(1.117 / 4), about -0.279.
  for (std::size_t j = 0; j < c.x.size(); ++j)
    c.y.push_back(std::ldexp(1.0 + 0.013 * static_cast<double>(j), -static_cast<int>(j % 7)) *
                  (j % 3 == 0 ? -1.0 : 1.0));
  return c;
}

class SkippingDotProduct : public ::testing::TestWithParam<SkippingDotCase> {};

TEST_P(SkippingDotProduct, GivesThePairwiseSumToTheLastBit) {
  const SkippingDotCase& c = GetParam();
  // The reference sum indexes y by the length of x, so unequal lengths must stop the test here.
  ASSERT_EQ(c.x.size(), c.y.size());
  const double expected = PairwiseSumByDefinition(c.x, c.y);
  const double got = DotProductSkippingZeroPairs(c.x, c.y);
  // NaN never compares equal and its payload may differ from the reference, so only being NaN is
  // required. The bit comparison in the other branch also tells +0 from -0.
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(got));
  } else {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(expected))
        << got << " vs " << expected;
  }
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(DotProduct(c.x, c.y)));
}

// A zero in x is not enough reason to skip: 0 * inf is NaN and must reach the sum. The ClassRow
// lengths are 1 + continuous + levels, so ClassRowOddWidth has 17 elements and ends in an unpaired
// product, while ClassRowNoContinuous has 8.
INSTANTIATE_TEST_SUITE_P(
    VectorKernels, SkippingDotProduct,
    ::testing::Values(
        SkippingDotCase{"Empty", {}, {}}, SkippingDotCase{"OneValue", {3.0}, {-0.5}},
        SkippingDotCase{"AllZeroGivesPositiveZero", std::vector<double>(19, 0.0),
                        std::vector<double>(19, -2.0)},
        SkippingDotCase{"NegativeZerosOnly", std::vector<double>(9, -0.0), std::vector<double>(9, 1.0)},
        // The pairs cancel before the accumulator sees them; left to right
        // the small terms would be lost.
        SkippingDotCase{"PairsCancelFirst",
                        {0.75, 0.75, 1e16, -1e16, 0, 0, 0, 0, 3.0, 0.0},
                        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        // A pair that cancels exactly (+0) between nonzero pairs.
        SkippingDotCase{"ExactlyCancellingPair",
                        {1, 2, 0, 0, 5, -5, 0, 7, 1e-300, 1e-300, 0, 0, 0, 0, 0, 0, 4},
                        {3, 1, 9, 9, 1, 1, 9, 2, 1e-300, -1e-300, 1, 1, 1, 1, 1, 1, 0.25}},
        SkippingDotCase{
            "InfinityTimesZeroIsKept", {0, 0, 0, 0, 0, 0, 0, 0, 1, 2}, {0, kInf, 0, 0, 0, 0, 0, 0, 1, 1}},
        SkippingDotCase{"NaNIsKept", {1, 0, 0, 0, 0, 0, kQuietNaN, 0, 2}, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
        ClassRow("ClassRowFirstLevel", 200, 0, 10), ClassRow("ClassRowMiddleLevel", 200, 117, 10),
        ClassRow("ClassRowLastLevel", 200, 199, 10), ClassRow("ClassRowOddWidth", 13, 6, 3),
        ClassRow("ClassRowNoContinuous", 7, 2, 0), ClassRow("ClassRowPastTwoChunks", 600, 333, 40)),
    [](const ::testing::TestParamInfo<SkippingDotCase>& dot_case) {
      return std::string(dot_case.param.name);
    });

struct MagnitudeScanCase {
  const char* name;
  std::vector<double> x;
  double peak;  // the largest |x_k| among the values that are not NaN
  bool missing;
};

void PrintTo(const MagnitudeScanCase& c, std::ostream* out) { *out << c.name; }

class ScanMagnitudesTest : public ::testing::TestWithParam<MagnitudeScanCase> {};

TEST_P(ScanMagnitudesTest, FindsThePeakAndAnyMissingValue) {
  const MagnitudeScanCase& c = GetParam();
  const MagnitudeScan scan = ScanMagnitudes(c.x);
  // Compared by bits, so a peak of -0.0 for a vector of negative zeros would fail.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(scan.peak), std::bit_cast<std::uint64_t>(c.peak)) << scan.peak;
  EXPECT_EQ(scan.missing, c.missing);
  EXPECT_EQ(AnyMissingValue(c.x), c.missing ? 1 : 0);
}

// The OR keeps every bit of kMissingValueBits and adds bits only below the top 16, so the top bits
// that mark a missing value stay set.
const double kSpecialMissing = std::bit_cast<double>(kMissingValueBits | 0x0000050000000000ull);

// Missing values are NaNs themselves, so a scan has to tell the two apart: a missing value sets
// the flag, a plain quiet NaN does not, and neither may become the peak. With NaNs alone the peak
// stays at 0.0.
INSTANTIATE_TEST_SUITE_P(
    VectorKernels, ScanMagnitudesTest,
    ::testing::Values(
        MagnitudeScanCase{"Empty", {}, 0.0, false},
        MagnitudeScanCase{"NegativeZeroGivesPositiveZero", {-0.0, -0.0, -0.0, -0.0, -0.0}, 0.0, false},
        MagnitudeScanCase{"PeakInTheTail", {1, -2, 3, -4, 0.5, -7.25}, 7.25, false},
        MagnitudeScanCase{"PeakInALane", {1, -9.5, 3, -4, 0.5, 2, 2, 2, 1}, 9.5, false},
        MagnitudeScanCase{"MissingValueNotCounted", {1, 2, MissingValue(), 4, 3}, 4.0, true},
        MagnitudeScanCase{"SpecialMissingInTail", {1, 2, 3, 4, 5, kSpecialMissing}, 5.0, true},
        MagnitudeScanCase{"NaNIsNeitherPeakNorMissing", {kQuietNaN, 2, 0, 0, 0, 0, 0, 0}, 2.0, false},
        MagnitudeScanCase{"InfinityIsThePeak", {1, 2, 3, -kInf, 5}, kInf, false},
        MagnitudeScanCase{"OnlyNaNs", {kQuietNaN, -kQuietNaN, MissingValue(), kQuietNaN}, 0.0, true}),
    [](const ::testing::TestParamInfo<MagnitudeScanCase>& scan_case) {
      return std::string(scan_case.param.name);
    });

TEST(VectorKernels, StridedAndWeightedSums) {
  // The 9s sit between the strided elements and would spoil the sum if the stride were ignored: 1
  // * 4 + 2 * 5 + 3 * 6 = 32.
  const double x[6] = {1, 9, 2, 9, 3, 9};
  const std::vector<double> y{4, 5, 6};
  EXPECT_EQ(StridedDotProduct(x, 2, y), 32.0);
  EXPECT_EQ(StridedDotProductChecked(x, 2, y.data(), 1, 3), 32.0);
  const std::vector<double> w{1, 0.5, 2, 1, 1};
  const std::vector<double> u{1, 2, 3, 4, 5};
  // The weights are the middle argument; the third term, for example, is 3 * 2 * 3 = 18.
  EXPECT_EQ(WeightedDotProduct(u, w, u), 1 + 2 + 18 + 16 + 25.0);
  EXPECT_EQ(VectorSum(u), 15.0);
  EXPECT_EQ(VectorSum({}), 0.0);
  const double signed_values[3] = {-1, 2, -3};
  EXPECT_EQ(AbsSumChecked(signed_values, 1, 3), 6.0);
  EXPECT_EQ(AbsSumChecked(x, 2, 3), 6.0);
}

TEST(VectorKernels, ScaleFillAndRotate) {
  std::vector<double> v{1, 2, 3};
  ScaleVector(v, v, -2.0);
  EXPECT_EQ(v, (std::vector<double>{-2, -4, -6}));
  FillDoubles(v, 7.5);
  EXPECT_EQ(v, (std::vector<double>{7.5, 7.5, 7.5}));
  double x = 1.0, y = 2.0;
  // With cosine 0 and sine 1, x becomes c * x + s * y = 2 and y becomes c * y - s * x = -1.
  PlaneRotation(&x, 1, &y, 1, 1, 0.0, 1.0);
  EXPECT_EQ(x, 2.0);
  EXPECT_EQ(y, -1.0);
  // A proper rotation keeps the length of every pair.
  double xs[2] = {3, 1}, ys[2] = {4, 1};
  // The first pair (3, 4) becomes about (5, 0), with squared length 25 as before. Since 0.6 and
  // 0.8 are not exact in binary, the checks allow a few units in the last place.
  PlaneRotation(xs, 1, ys, 1, 2, 0.6, 0.8);
  EXPECT_DOUBLE_EQ(xs[0] * xs[0] + ys[0] * ys[0], 25.0);
  EXPECT_DOUBLE_EQ(xs[0], 0.6 * 3 + 0.8 * 4);
}

TEST(VectorKernels, LargestAbsoluteValueTakesTheFirst) {
  const std::vector<double> v{-3, 3};
  EXPECT_EQ(MaxAbsValue(v), 3.0);
  EXPECT_EQ(MaxAbsIndex(v), 0);
  const std::vector<double> w{1, -7, 7, 2};
  EXPECT_EQ(MaxAbsIndex(w), 1);
  // An empty vector gives index 0, the same answer as a peak in first place, so the index alone
  // does not prove that an element exists.
  EXPECT_EQ(MaxAbsIndex({}), 0);
  EXPECT_EQ(MaxAbsValue({}), 0.0);
  const double strided[5] = {1, 100, -4, 100, 2};
  EXPECT_EQ(StridedMaxAbs(strided, 2, 3), 4.0);
}

TEST(VectorKernels, EuclideanNormCases) {
  struct Case {
    std::vector<double> x;
    int incx;
    double expected;
  };
  // Squaring 1e300 would overflow and squaring 1e-300 would underflow to zero, so a plain root of
  // the sum of squares fails the third and fourth rows.
  const Case cases[] = {
      {{3, 4}, 1, 5.0},
      {{0, 0, 0}, 1, 0.0},
      {{1e300, 1e300}, 1, 1e300 * std::sqrt(2.0)},
      {{1e-300, 1e-300}, 1, 1e-300 * std::sqrt(2.0)},
      // 1e-17 of the largest is below the precision and contributes nothing.
      {{1.0, 1e-17}, 1, 1.0},
      {{3, 99, 4}, 2, 5.0},
  };
  for (const Case& c : cases) {
    // Rounds up to count the elements a stride reaches: three slots with stride 2 give (3 + 2 - 1)
    // / 2 = 2, the values 3 and 4.
    const int n = static_cast<int>((c.x.size() + c.incx - 1) / c.incx);
    EXPECT_DOUBLE_EQ(EuclideanNorm(n, c.incx, c.x.data()), c.expected);
  }
  EXPECT_EQ(EuclideanNorm(0, 1, nullptr), 0.0);
}

TEST(VectorKernels, MissingValuesAreATaggedSubsetOfNaNs) {
  struct Case {
    std::uint64_t bits;
    int missing;
    int nan;
  };
  const Case cases[] = {
      {0xFFFFD10000000000ull, 1, 1},  // ordinary missing value
      {0xFFFFD20000000000ull, 1, 1},  // special missing value (other tag)
      {0xFFFF000000000000ull, 1, 1},  // lowest pattern with the top 16 bits set
      {0x7FF8000000000000ull, 0, 1},  // quiet NaN
      {0xFFF8000000000000ull, 0, 1},  // negative quiet NaN, top bits not all set
      {0x7FF0000000000000ull, 0, 0},  // infinity
      {0x3FF0000000000000ull, 0, 0},  // 1.0
  };
  // The tested pattern sits between two ordinary numbers, so neither scan can pass by looking only
  // at the first or last element.
  for (const Case& c : cases) {
    const std::vector<double> v{1.0, std::bit_cast<double>(c.bits), 2.0};
    EXPECT_EQ(AnyMissingValue(v), c.missing) << std::hex << c.bits;
    EXPECT_EQ(AnyNaN(v), c.nan) << std::hex << c.bits;
  }
  EXPECT_EQ(AnyNaN({}), 0);
  EXPECT_EQ(AnyMissingValue({}), 0);
  EXPECT_TRUE(IsMissingValue(MissingValue()));
  EXPECT_TRUE(IsNonFinite(kInf));
  EXPECT_FALSE(IsNonFinite(1e308));
}

}  // namespace
}  // namespace kestrel
