// Missing values: the bit patterns both sides share, and how they appear in
// data-set files.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "host/datasets/value_text.h"
#include "interface/missing_values.h"

namespace {

std::uint64_t Bits(double value) { return std::bit_cast<std::uint64_t>(value); }

// The result tables store .B as 0xFFFFBD..., .I as 0xFFFFB6..., .M as
// 0xFFFFB2... and ._ as 0xFFFFD2...: letters carry the complement of their
// character code in the tag byte.
TEST(MissingValues, PatternsCarryTheCodeInTheTagByte) {
  EXPECT_EQ(Bits(nuv::kOrdinaryMissing), 0xFFFFD10000000000ull);
  EXPECT_EQ(Bits(nuv::MissingValue('.')), 0xFFFFD10000000000ull);
  for (char code = 'A'; code <= 'Z'; ++code) {
    const double value = nuv::MissingValue(code);
    EXPECT_EQ(Bits(value), 0xFFFF000000000000ull | (std::uint64_t(std::uint8_t(~std::uint8_t(code))) << 40));
    EXPECT_TRUE(nuv::IsMissing(value));
    EXPECT_TRUE(nuv::IsSpecialMissing(value));
    EXPECT_EQ(nuv::MissingCode(value), code);
  }
  EXPECT_EQ(Bits(nuv::MissingValue('B')), 0xFFFFBD0000000000ull);
  EXPECT_EQ(Bits(nuv::MissingValue('I')), 0xFFFFB60000000000ull);
  EXPECT_EQ(Bits(nuv::MissingValue('M')), 0xFFFFB20000000000ull);
  EXPECT_EQ(Bits(nuv::MissingValue('_')), 0xFFFFD20000000000ull);
  EXPECT_EQ(nuv::MissingCode(nuv::MissingValue('_')), '_');
  EXPECT_FALSE(nuv::IsSpecialMissing(nuv::kOrdinaryMissing));
}

TEST(MissingValues, OtherValuesAreNotMissing) {
  const double infinity = std::numeric_limits<double>::infinity();
  for (double value : {0.0, -0.0, 1.5, -1e308, infinity, -infinity, std::numeric_limits<double>::quiet_NaN(),
                       std::sqrt(-1.0)}) {
    EXPECT_FALSE(nuv::IsMissing(value)) << std::hex << Bits(value);
    EXPECT_EQ(nuv::MissingCode(value), 0);
  }
  // A missing pattern with a tag that is no code reads as the ordinary one.
  EXPECT_EQ(nuv::MissingCode(std::bit_cast<double>(0xFFFF010000000000ull)), '.');
}

TEST(MissingValues, FieldsAndTextsRoundTrip) {
  struct Case {
    const char* field;
    std::uint64_t bits;
    const char* written;
  };
  const Case cases[] = {
      {"", 0xFFFFD10000000000ull, "."},    {".", 0xFFFFD10000000000ull, "."},
      {" . ", 0xFFFFD10000000000ull, "."}, {".A", 0xFFFFBE0000000000ull, ".A"},
      {".z", 0xFFFFA50000000000ull, ".Z"}, {"._", 0xFFFFD20000000000ull, "._"},
  };
  for (const Case& c : cases) {
    double value = 0;
    bool out_of_range = false;
    ASSERT_TRUE(nuvhost::ParseNumericField(c.field, &value, &out_of_range)) << c.field;
    EXPECT_EQ(Bits(value), c.bits) << c.field;
    EXPECT_EQ(nuvhost::NumberText(value), c.written);
  }
}

TEST(MissingValues, SortBeforeNumbersInTheirOwnOrder) {
  using nuvhost::CompareNumbers;
  const double underscore = nuv::MissingValue('_');
  const double dot = nuv::kOrdinaryMissing;
  const double a = nuv::MissingValue('A');
  const double z = nuv::MissingValue('Z');
  EXPECT_LT(CompareNumbers(underscore, dot), 0);
  EXPECT_LT(CompareNumbers(dot, a), 0);
  EXPECT_LT(CompareNumbers(a, z), 0);
  EXPECT_LT(CompareNumbers(z, -1e308), 0);
  EXPECT_EQ(CompareNumbers(a, nuv::MissingValue('A')), 0);
  EXPECT_GT(CompareNumbers(2.0, 1.0), 0);
}

}  // namespace
