// The row records the levelization passes read their rows into: the
// continuous values first, then the responses when asked for, the numeric
// CLASS variables' raw doubles side by side in CLASS order, the character
// raw texts (room for a terminating zero) and, when asked for, the
// formatted texts; every offset a multiple of 8. The offsets are worked
// out by hand below.
#include <gtest/gtest.h>

#include <vector>

#include "design/levelize_rows.h"

namespace {

nuv::VariableAttributes Numeric() {
  nuv::VariableAttributes a{};
  a.type = nuv::kVariableNumeric;
  a.length = 8;
  a.raw_value_length = 8;
  return a;
}

nuv::VariableAttributes Character(int length) {
  nuv::VariableAttributes a{};
  a.type = nuv::kVariableCharacter;
  a.length = static_cast<std::uint16_t>(length);
  a.raw_value_length = length;
  return a;
}

struct PlanFixture {
  // CLASS: c1 character 7, n1 numeric, c2 character 8, n2 numeric;
  // formatted widths 7, 12, 8, 16. Two continuous variables.
  nuv::VariableAttributes c1 = Character(7), n1 = Numeric(), c2 = Character(8), n2 = Numeric();
  std::vector<kestrel::DesignVariable> classes = std::vector<kestrel::DesignVariable>(4);
  std::vector<kestrel::DesignVariable> continuous = std::vector<kestrel::DesignVariable>(2);
  kestrel::DesignDescription design{};
  std::vector<std::int32_t> raw = std::vector<std::int32_t>(4, -1);
  std::vector<std::int32_t> formatted = std::vector<std::int32_t>(4, -1);
  kestrel::RowRecordPlan plan{};

  PlanFixture() {
    nuv::VariableAttributes* variables[] = {&c1, &n1, &c2, &n2};
    const std::int32_t widths[] = {7, 12, 8, 16};
    for (int i = 0; i < 4; ++i) {
      classes[static_cast<std::size_t>(i)].variable = variables[i];
      classes[static_cast<std::size_t>(i)].formatted_width = widths[i];
    }
    design.class_count = 4;
    design.classes = classes.data();
    design.continuous_count = 2;
    design.continuous = continuous.data();
    plan.raw = raw.data();
    plan.formatted = formatted.data();
  }
};

TEST(RowRecordPlan, RawValuesOnlyForTheThreadedLevelization) {
  PlanFixture f;
  kestrel::PlanRowRecord(f.design, 3, kestrel::RowRecordParts{false, false}, f.plan);
  EXPECT_EQ(f.plan.continuous, 0);
  EXPECT_EQ(f.plan.responses, -1);
  EXPECT_EQ(f.plan.numeric_raw, 16);  // after 2 continuous doubles
  EXPECT_EQ(f.raw,
            (std::vector<std::int32_t>{32, 16, 40, 24}));  // n1, n2; then c1 (8), c2 (16 with its zero)
  EXPECT_EQ(f.plan.formatted, nullptr);
  EXPECT_EQ(f.plan.size, 56);
}

TEST(RowRecordPlan, ResponsesForTheEffectLevelCollection) {
  PlanFixture f;
  kestrel::PlanRowRecord(f.design, 3, kestrel::RowRecordParts{true, false}, f.plan);
  EXPECT_EQ(f.plan.responses, 16);
  EXPECT_EQ(f.plan.numeric_raw, 40);
  EXPECT_EQ(f.raw, (std::vector<std::int32_t>{56, 40, 64, 48}));
  EXPECT_EQ(f.plan.size, 80);
}

TEST(RowRecordPlan, FormattedTextsForTheOneThreadPass) {
  PlanFixture f;
  kestrel::PlanRowRecord(f.design, 0, kestrel::RowRecordParts{false, true}, f.plan);
  EXPECT_EQ(f.raw, (std::vector<std::int32_t>{32, 16, 40, 24}));
  // Widths 7, 12, 8 and 16, each with room for a zero, rounded up to 8.
  EXPECT_EQ(f.formatted, (std::vector<std::int32_t>{56, 64, 80, 96}));
  EXPECT_EQ(f.plan.size, 120);
}

TEST(RowRecordPlan, NoVariablesStillGiveARecord) {
  kestrel::DesignDescription design{};
  kestrel::RowRecordPlan plan{};
  kestrel::PlanRowRecord(design, 0, kestrel::RowRecordParts{false, true}, plan);
  EXPECT_EQ(plan.size, 8);
  EXPECT_EQ(plan.responses, -1);
}

}  // namespace
