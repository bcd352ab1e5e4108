// The OUTPUT significance levels and the relative comparison.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "interface/kestrel_options.h"
#include "interface/missing_values.h"
#include "procedure/table_columns/significance_levels.h"
#include "support/statement_builder.h"

namespace {

using kestrel::kestrel_options::OutputSlot;

using Reader = double (*)(const nuv::ParsedStatement&);

TEST(SignificanceLevels, GivenFiniteValueElseFivePercent) {
  // The slot numbers are literals, which also checks that each reader and the OutputSlot names
  // used further down agree on them.
  const struct {
    Reader read;
    int slot;
  } readers[] = {{&kestrel::GetAlphaClm, 2}, {&kestrel::GetAlphaCli, 3}, {&kestrel::GetAlphaCsm, 32}};
  for (const auto& r : readers) {
    {
      testing_support::StatementBuilder output("OUTPUT");
      EXPECT_EQ(r.read(*output.get()), 0.05) << "absent, slot " << r.slot;
    }
    {
      testing_support::StatementBuilder output("OUTPUT");
      output.Value(r.slot, 0.1);
      EXPECT_EQ(r.read(*output.get()), 0.1) << "given, slot " << r.slot;
    }
    {
      testing_support::StatementBuilder output("OUTPUT");
      // The slot is present here, so presence alone is not enough: a missing value falls back to
      // 0.05 as well.
      output.Value(r.slot, nuv::kOrdinaryMissing);
      EXPECT_EQ(r.read(*output.get()), 0.05) << "missing, slot " << r.slot;
    }
    {
      testing_support::StatementBuilder output("OUTPUT");
      output.DefaultValue(r.slot, 0.2);  // a value without its present byte
      EXPECT_EQ(r.read(*output.get()), 0.05) << "not present, slot " << r.slot;
    }
    {
      // Each reader reads its own slot only.
      testing_support::StatementBuilder output("OUTPUT");
      // Three different values make a reader of the wrong slot visible: slot 2 must give 0.01,
      // slot 3 gives 0.02 and slot 32 gives 0.03.
      output.Value(OutputSlot::kAlphaclm, 0.01)
          .Value(OutputSlot::kAlphacli, 0.02)
          .Value(OutputSlot::kAlphacsm, 0.03);
      EXPECT_EQ(r.read(*output.get()), r.slot == 2 ? 0.01 : r.slot == 3 ? 0.02 : 0.03);
    }
  }
}

TEST(DiffersRelatively, StrictTenDigitTolerance) {
  // Bit patterns fix the two bounds to exact doubles for the strictness cases. Neighbouring
  // doubles near 1 lie more than 1e-16 apart, so the two checks below accept just these values.
  const double upper = std::bit_cast<double>(std::uint64_t{0x3FF000000006DF38});
  const double lower = std::bit_cast<double>(std::uint64_t{0x3FEFFFFFFFF24190});
  EXPECT_NEAR(upper, 1.0000000001, 1e-16);
  EXPECT_NEAR(lower, 0.9999999999, 1e-16);
  const struct {
    double a, b;
    int expected;
  } cases[] = {
      {1, 1, 0},
      {1.0000000002, 1, 1},
      {1.00000000009, 1, 0},
      {0.99999999991, 1, 0},
      {0.99999999989, 1, 1},
      {upper, 1, 1},  // the bounds themselves differ (strict comparisons)
      {lower, 1, 1},
      {250.00000002, 250, 0},
      {-1, -1, 1},  // never equal for b at or below zero
      {0, 0, 1},
      {std::numeric_limits<double>::quiet_NaN(), 1, 1},
      {1, std::numeric_limits<double>::quiet_NaN(), 1},
      {nuv::kOrdinaryMissing, 1, 1},
  };
  // The results fit a test of b * lower < a < b * upper. For 250 the upper bound is 250.000000025,
  // so 250.00000002 counts as equal. For b = -1 it is -1.0000000001, already below a = -1, and for
  // b = 0 both bounds are 0, so equal inputs still give 1. Comparisons with NaN are false, which
  // gives 1 too.
  for (const auto& c : cases) {
    EXPECT_EQ(kestrel::DiffersRelatively(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  }
}

}  // namespace
