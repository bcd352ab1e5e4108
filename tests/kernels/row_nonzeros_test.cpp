/*
 * Checks two kernels that work on one row of a design matrix against plain loops that restate
 * their definitions. One kernel lists the positions of the nonzero values with the row's peak and
 * its missing and nonfinite flags; the other computes the fitted value from a row and its
 * coefficients. The builders make mostly zero rows, dense rows and rows with one value replaced,
 * and both parameterised suites draw on them. Numeric results are compared by their bits, so a
 * different order of additions or a zero of the wrong sign counts as a failure.
 */
#include "kernels/row_nonzeros.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "kernels/vector_kernels.h"

namespace kestrel {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Its upper 16 bits are not all ones, so MissingByItsBits rejects it: a NaN, but not a missing
// value.
constexpr double kPlainNaN = std::numeric_limits<double>::quiet_NaN();

// A design row as a CLASS model makes it: the intercept, `continuous`
// values, then for each level column a 1 where the row's level is (none
// when `level` is past the levels: the CLASS part all zero), and the
// response last.
std::vector<double> ClassShapedRow(std::size_t continuous, std::size_t levels, std::size_t level,
                                   double response) {
  // The width is continuous + levels + 2, so 10 and 201 give 213 values. The continuous values are
  // all positive, so such a row has 13 nonzeros when the level is in range and the response is not
  // 0.
  std::vector<double> row{1.0};
  for (std::size_t j = 0; j < continuous; ++j)
    row.push_back(std::ldexp(0.7 + 0.11 * double(j), int(j % 5) - 2));
  for (std::size_t j = 0; j < levels; ++j) row.push_back(j == level ? 1.0 : 0.0);
  row.push_back(response);
  return row;
}

std::vector<double> DenseRow(std::size_t width) {
  std::vector<double> row;
  // No value is zero and the magnitudes grow with j, so the peak is the last value: 5.5 for a
  // width of 21.
  for (std::size_t j = 0; j < width; ++j) row.push_back((j % 2 == 0 ? -1.0 : 1.0) * (0.5 + 0.25 * double(j)));
  return row;
}

std::vector<double> With(std::vector<double> row, std::size_t position, double value) {
  // at() throws on a position outside the row, so a mistyped case cannot write past the end.
  row.at(position) = value;
  return row;
}

// ---- the listing, against what each word of its contract says ----------------

bool MissingByItsBits(double value) { return (std::bit_cast<std::uint64_t>(value) >> 48) == 0xFFFFu; }

struct ListingCase {
  const char* name;
  std::vector<double> row;
  // How many positions the caller makes room for; it may be smaller than the number of nonzeros,
  // or 0.
  std::size_t capacity;
};

// GoogleTest finds this overload by argument type and uses it in place of its byte dump of the
// struct.
void PrintTo(const ListingCase& c, std::ostream* out) { *out << c.name; }

class RowListing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(RowListing, GivesThePeakFlagsAndPositionsOfTheNonzeroValues) {
  const ListingCase& c = GetParam();
  // The definition, value by value.
  double peak = 0.0;
  bool missing = false;
  bool nonfinite = false;
  std::vector<std::uint32_t> nonzero;
  for (std::size_t k = 0; k < c.row.size(); ++k) {
    const double v = c.row[k];
    // A NaN is left out of the peak but an infinity counts. An empty or all-zero row keeps the
    // starting +0.0.
    if (!std::isnan(v)) peak = std::max(peak, std::fabs(v));
    // A missing value is a NaN too, so it sets both flags, while a plain NaN or an infinity sets
    // only nonfinite.
    missing = missing || MissingByItsBits(v);
    nonfinite = nonfinite || !std::isfinite(v);
    // Negative zero compares equal to 0.0 and is not listed; a NaN is.
    if (v != 0.0 || std::isnan(v)) nonzero.push_back(static_cast<std::uint32_t>(k));
  }
  // Room past the capacity shows any write beyond it.
  constexpr std::uint32_t kUntouched = 0xDEADBEEF;
  std::vector<std::uint32_t> positions(c.capacity + 8, kUntouched);
  const RowNonzeros found = ListRowNonzeros(c.row, std::span<std::uint32_t>(positions).first(c.capacity));
  // Comparing bits tells +0.0 from -0.0, so a row of negative zeros must still report a positive
  // zero.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(found.peak), std::bit_cast<std::uint64_t>(peak));
  EXPECT_EQ(found.missing, missing);
  EXPECT_EQ(found.nonfinite, nonfinite);
  // A row with exactly as many nonzeros as the capacity still counts as fitting, as in
  // DenseRowExactlyFilling.
  if (nonzero.size() <= c.capacity) {
    ASSERT_EQ(found.count, nonzero.size());
    EXPECT_TRUE(std::equal(nonzero.begin(), nonzero.end(), positions.begin()));
  } else {
    // Overflow is signalled by capacity + 1, not by the true count: 21 nonzeros with room for 5
    // give 6. The positions written are then not compared.
    EXPECT_EQ(found.count, c.capacity + 1);
  }
  for (std::size_t k = c.capacity; k < positions.size(); ++k) EXPECT_EQ(positions[k], kUntouched) << k;
}

// The generated names may hold only letters, digits and underscores and must be unique within the
// suite. In MissingAfterTheListingIsFull the listing overflows at the fourth value, yet the
// missing value at position 66 must still be flagged.
INSTANTIATE_TEST_SUITE_P(
    Rows, RowListing,
    ::testing::Values(
        ListingCase{"ClassRowOf213Values", ClassShapedRow(10, 201, 117, -3.5), 53},
        ListingCase{"ClassPartAllZero", ClassShapedRow(10, 201, 999, 2.0), 53},
        ListingCase{"LevelNextToTheContinuousValues", ClassShapedRow(10, 201, 0, 2.0), 53},
        ListingCase{"LevelJustBeforeTheResponse", ClassShapedRow(10, 201, 200, 2.0), 53},
        ListingCase{"WidthSeventeen", ClassShapedRow(3, 12, 5, 1.25), 4},
        ListingCase{"WidthSevenBelowEveryVector", ClassShapedRow(2, 3, 1, 1.25), 7},
        ListingCase{"EmptyRow", {}, 4},
        ListingCase{"AllZeroWithNegativeZeros", With(std::vector<double>(37, 0.0), 20, -0.0), 9},
        ListingCase{"DenseRowMoreThanFit", DenseRow(21), 5},
        ListingCase{"DenseRowExactlyFilling", DenseRow(21), 21},
        ListingCase{"OneMoreThanFit", ClassShapedRow(2, 40, 7, 1.0), 4},
        ListingCase{"NothingFitsButNothingIsNonzero", std::vector<double>(40, 0.0), 0},
        ListingCase{"MissingAmongZeros", With(ClassShapedRow(10, 201, 3, 1.0), 150, MissingValue()), 53},
        ListingCase{"MissingResponse", ClassShapedRow(10, 201, 3, MissingValue()), 53},
        ListingCase{"NaNThatIsNotMissing", With(ClassShapedRow(10, 201, 3, 1.0), 99, kPlainNaN), 53},
        // Each in a different lane of a block of sixteen values.
        ListingCase{"InfinityIsThePeak", With(ClassShapedRow(10, 201, 3, 1.0), 79, -kInfinity), 53},
        ListingCase{"LargestValueAmongZeros", With(ClassShapedRow(10, 201, 3, 1.0), 189, -1e300), 53},
        ListingCase{"MissingInTheLastLane", With(ClassShapedRow(10, 201, 3, 1.0), 111, MissingValue()), 53},
        ListingCase{"MissingAfterTheListingIsFull", With(DenseRow(70), 66, MissingValue()), 3}),
    [](const ::testing::TestParamInfo<ListingCase>& case_info) { return std::string(case_info.param.name); });

// ---- the fitted value, against the pairwise sum by its definition -----------

// x'b as FitDesignRow documents it: the products in consecutive pairs, the
// pair sums to one accumulator in order, an odd last product at the end.
double PairedProductsByDefinition(const std::vector<double>& x, const std::vector<double>& b,
                                  std::size_t terms) {
  double sum = 0.0;
  std::size_t k = 0;
  // Each pair is summed before it joins the accumulator, and that order fixes the rounding.
  // Writing k + 2 <= terms avoids the unsigned wrap terms - 1 would have for 0 terms. Five terms
  // give pairs (0, 1) and (2, 3), then product 4 alone.
  for (; k + 2 <= terms; k += 2) sum += x[k] * b[k] + x[k + 1] * b[k + 1];
  if (k < terms) sum += x[k] * b[k];
  return sum;
}

std::vector<double> Coefficients(std::size_t count) {
  std::vector<double> b;
  for (std::size_t j = 0; j < count; ++j) {
    // Magnitudes span several powers of two and every third sign is negative, so sums taken in
    // another order can round differently.
    b.push_back(std::ldexp(1.0 + 0.017 * double(j), -int(j % 9)) * (j % 3 == 1 ? -1.0 : 1.0));
  }
  return b;
}

struct FitCase {
  const char* name;
  std::vector<double> row;  // design values, then the response
  std::vector<double> b;
};

void PrintTo(const FitCase& c, std::ostream* out) { *out << c.name; }

class SparseRowFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(SparseRowFit, GivesThePairwiseSumAndTheMissingTest) {
  const FitCase& c = GetParam();
  // There must be a coefficient for each design value, the response needing none. The 1 is added
  // on the left because subtracting it from the size of an empty row would wrap.
  ASSERT_GE(c.b.size() + 1, c.row.size());
  const std::size_t terms = c.row.empty() ? 0 : c.row.size() - 1;
  const double expected = PairedProductsByDefinition(c.row, c.b, terms);
  // The whole row is searched, response included, although the response takes no part in the sum.
  const bool missing = std::any_of(c.row.begin(), c.row.end(), MissingByItsBits);
  const DesignRowFit fit(c.b);
  const FittedRow fitted = fit(c.row);
  EXPECT_EQ(fitted.missing, missing);
  // The fitted value of a row with a missing value is left unspecified here, so only the flag is
  // checked.
  if (!missing) {
    // NaNs can differ in their payload bits, so a NaN result is matched by kind, not by bits.
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(fitted.fitted));
    } else {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(fitted.fitted), std::bit_cast<std::uint64_t>(expected))
          << fitted.fitted << " vs " << expected;
    }
  }
}

std::vector<double> CoefficientsWith(std::size_t count, std::size_t position, double value) {
  return With(Coefficients(count), position, value);
}

// In CancellingPairThenTinyValue products 2 and 3 are 1e-300 and -1e-300, so their pair adds +0
// and only 3.0 * b[33] remains. In InfiniteCoefficientAtAZero the row is 0 at position 150, so a
// kernel that skipped zeros without looking at the coefficients would return a finite sum where
// the definition gives NaN.
INSTANTIATE_TEST_SUITE_P(
    Rows, SparseRowFit,
    ::testing::Values(
        FitCase{"ClassRowOf213Values", ClassShapedRow(10, 201, 117, -3.5), Coefficients(212)},
        FitCase{"ClassPartAllZero", ClassShapedRow(10, 201, 999, 2.0), Coefficients(212)},
        FitCase{"LevelJustBeforeTheResponse", ClassShapedRow(10, 201, 200, 2.0), Coefficients(212)},
        FitCase{"LevelInTheLastFullBlock", ClassShapedRow(10, 201, 196, 2.0), Coefficients(212)},
        FitCase{"WidthSeventeen", ClassShapedRow(3, 12, 11, 1.25), Coefficients(16)},
        FitCase{"WidthTwentyFive", ClassShapedRow(3, 20, 19, 1.25), Coefficients(24)},
        FitCase{"WidthSevenBelowEveryVector", ClassShapedRow(2, 3, 1, 1.25), Coefficients(6)},
        FitCase{"ResponseOnly", {4.0}, {}}, FitCase{"DenseRow", DenseRow(45), Coefficients(44)},
        // A pair that cancels exactly (+0) and a lone far value past it.
        FitCase{"CancellingPairThenTinyValue",
                With(With(With(std::vector<double>(41, 0.0), 2, 1e-300), 3, 1e-300), 33, 3.0),
                With(With(Coefficients(40), 2, 1.0), 3, -1.0)},
        FitCase{"MissingAmongZeros", With(ClassShapedRow(10, 201, 3, 1.0), 150, MissingValue()),
                Coefficients(212)},
        FitCase{"MissingResponse", ClassShapedRow(10, 201, 3, MissingValue()), Coefficients(212)},
        FitCase{"NaNValueIsKept", With(ClassShapedRow(10, 201, 3, 1.0), 99, kPlainNaN), Coefficients(212)},
        // Coefficients that are not finite: 0 x infinity is a NaN the sum
        // keeps, as the pairwise sum does.
        FitCase{"InfiniteCoefficientAtAZero", ClassShapedRow(10, 201, 3, 1.0),
                CoefficientsWith(212, 150, kInfinity)},
        FitCase{"NaNCoefficientAtAZero", ClassShapedRow(10, 201, 3, 1.0),
                CoefficientsWith(212, 40, kPlainNaN)}),
    [](const ::testing::TestParamInfo<FitCase>& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace kestrel
