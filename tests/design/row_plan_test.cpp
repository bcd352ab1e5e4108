// The per-row plan of a design against the general routines: for every
// observation, MapPlannedObservation and BuildPlannedRow must leave the same
// values in the context, return the same flags and give the same row as
// MapObservationLevels, BuildDesignRow and a gather of the row's places.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "design/design_context.h"
#include "design/row_plan.h"
#include "tests/design/design_fixture.h"

namespace design_test {
namespace {

// Doubles compared bit for bit: the missing value is a NaN.
std::vector<std::uint64_t> Bits(std::span<const double> values) {
  std::vector<std::uint64_t> bits;
  for (const double value : values) bits.push_back(std::bit_cast<std::uint64_t>(value));
  return bits;
}

// What one observation leaves: flags, response, the context's values and
// the delivered row.
struct MappedRow {
  std::uint32_t flags = 0;
  std::vector<std::uint64_t> response;
  std::vector<std::uint64_t> numeric;
  std::vector<std::int32_t> levels;
  std::vector<std::uint64_t> entry_values;
  std::vector<std::int32_t> entry_columns;
  std::vector<std::uint64_t> row;

  bool operator==(const MappedRow&) const = default;
};

void PrintTo(const MappedRow& row, std::ostream* out) {
  *out << "flags " << row.flags << ", " << row.row.size() << " row values";
}

MappedRow Snapshot(const kestrel::DesignContext& context, std::uint32_t flags, double response,
                   std::span<const double> row) {
  const kestrel::DesignDescription& design = *context.design;
  MappedRow mapped;
  mapped.flags = flags;
  mapped.response = Bits(std::span<const double>(&response, 1));
  mapped.numeric = Bits(std::span<const double>(context.numeric_row, design.continuous_count));
  mapped.levels.assign(context.level_indexes, context.level_indexes + design.class_count);
  for (int e = 0; e < design.effect_count; ++e) {
    mapped.entry_values.push_back(std::bit_cast<std::uint64_t>(design.row_entries[e].value));
    mapped.entry_columns.push_back(design.row_entries[e].column);
  }
  mapped.row = Bits(row);
  return mapped;
}

// The general routines, then the row gathered from the design row.
MappedRow GeneralRow(kestrel::DesignContext& context, std::span<const std::int32_t> sources) {
  double response = 0;
  const std::uint32_t flags = kestrel::MapObservationLevels(&context, &response, nullptr, nullptr);
  std::vector<double> design_row(static_cast<std::size_t>(context.design->column_total), -7.0);
  kestrel::BuildDesignRow(&context, nullptr, nullptr, design_row.data());
  std::vector<double> row;
  for (const std::int32_t column : sources) {
    row.push_back(column >= 0 ? design_row[static_cast<std::size_t>(column)] : 0.0);
  }
  return Snapshot(context, flags, response, row);
}

// Overwrites what a mapping leaves in the context, so that the second
// mapping of the same observation must write it all again.
void Scramble(kestrel::DesignContext& context) {
  const kestrel::DesignDescription& design = *context.design;
  for (int i = 0; i < design.continuous_count; ++i) context.numeric_row[i] = -99.0;
  for (int i = 0; i < design.class_count; ++i) context.level_indexes[i] = -99;
  for (int e = 0; e < design.effect_count; ++e)
    design.row_entries[e] = kestrel::EffectRowEntry{-99.0, -99, 0};
}

MappedRow PlannedRow(kestrel::DesignContext& context, kestrel::DesignRowPlan& plan) {
  Scramble(context);
  double response = 0;
  const std::uint32_t flags = kestrel::MapPlannedObservation(&context, plan, &response);
  // Left over from an earlier row: every place must be written.
  std::vector<double> row(plan.sources.size(), -7.0);
  kestrel::BuildPlannedRow(&context, plan, row);
  return Snapshot(context, flags, response, row);
}

// How the delivered row takes its places from the design columns.
enum class Places { kInOrder, kReversedWithGaps, kColumnTwice };

struct PlanCase {
  const char* name;
  Places places;
  bool scatter;  // each value goes straight to its place
};

void PrintTo(const PlanCase& test_case, std::ostream* out) { *out << test_case.name; }

std::vector<std::int32_t> SourcesFor(Places places, int columns) {
  std::vector<std::int32_t> sources(static_cast<std::size_t>(columns));
  std::iota(sources.begin(), sources.end(), 0);
  switch (places) {
    case Places::kInOrder:
      break;
    case Places::kReversedWithGaps:
      std::reverse(sources.begin(), sources.end());
      sources[1] = -1;                          // a column the group lacks
      sources.insert(sources.begin() + 3, -1);  // a place of no column
      break;
    case Places::kColumnTwice:
      sources.push_back(2);
      break;
  }
  return sources;
}

class RowPlan : public DesignTest, public ::testing::WithParamInterface<PlanCase> {
 protected:
  void SetUp() override {
    DesignTest::SetUp();
    data.variables = {{"y"}, {"a", true, 3}, {"x"}, {"b", true, 3}, {"z"}};
    data.Build();
    struct Row {
      double y;
      const char* a;
      double x;
      const char* b;
      double z;
    };
    const double missing = nuv::kOrdinaryMissing;
    const Row rows[] = {
        {1, "q", 2.5, "v", 1},     {2, "p", -1, "u", 2},      {3, "r", 4, "v", -3},
        {4, "p", 0.5, "v", 0},     {5, "q", 3, "v", 0.25},    {missing, "p", 1, "u", 5},
        {6, "r", missing, "v", 2}, {7, "q", 2, "v", missing}, {8, "r", 1e200, "u", 1e200},
    };
    for (const Row& r : rows) {
      data.rows.push_back(
          {Value{r.y}, Value{std::string(r.a)}, Value{r.x}, Value{std::string(r.b)}, Value{r.z}});
    }
  }

  // Every observation through both paths, compared; the number compared.
  static int CompareEveryRow(Model& model, kestrel::DesignRowPlan& plan) {
    int compared = 0;
    model.context.start_rows(&model.context);
    while (model.context.next_row(&model.context) != 0) {
      const MappedRow general = GeneralRow(model.context, plan.sources);
      const MappedRow planned = PlannedRow(model.context, plan);
      EXPECT_EQ(planned, general) << "observation " << compared + 1;
      ++compared;
    }
    return compared;
  }
};

TEST_P(RowPlan, GivesTheRowsAndFlagsOfTheGeneralRoutines) {
  Model model;
  // Continuous, CLASS, crossed, nested, continuous product and
  // continuous-by-CLASS effects.
  model.Resolve({"a", "b"}, "x a a*b b(a) x*z a*x", "y");
  ASSERT_EQ(model.Levelize(), 0);
  // After the levelization: a level it did not see (no level, combination
  // not in the table) and a CLASS value missing altogether.
  data.rows.push_back({Value{9.0}, Value{std::string("s")}, Value{1.0}, Value{std::string("v")}, Value{1.0}});
  data.rows.push_back(
      {Value{10.0}, Value{std::string("p")}, Value{2.0}, Value{std::string("w")}, Value{3.0}});
  const std::vector<std::int32_t> sources = SourcesFor(GetParam().places, model.design.column_total);
  kestrel::DesignRowPlan plan = kestrel::PlanDesignRows(model.context, sources);
  EXPECT_TRUE(plan.planned);
  EXPECT_EQ(plan.scatter, GetParam().scatter);
  EXPECT_EQ(CompareEveryRow(model, plan), static_cast<int>(data.rows.size()));
}

std::string CaseName(const ::testing::TestParamInfo<PlanCase>& test_case) { return test_case.param.name; }

INSTANTIATE_TEST_SUITE_P(Places, RowPlan,
                         ::testing::Values(PlanCase{"InOrder", Places::kInOrder, true},
                                           PlanCase{"ReversedWithGaps", Places::kReversedWithGaps, true},
                                           PlanCase{"ColumnTwice", Places::kColumnTwice, false}),
                         CaseName);

// The variable hook makes the general routines do the work: same results.
int SkipEveryMissingLevel(std::int32_t* active, void*) {
  active[0] = 0;
  active[1] = 1;
  return 1;
}

TEST_F(RowPlan, DesignWithAVariableHookGoesThroughTheGeneralRoutines) {
  Model model;
  model.Resolve({"a", "b"}, "x a a*b", "y");
  ASSERT_EQ(model.Levelize(), 0);
  data.rows.push_back({Value{9.0}, Value{std::string("s")}, Value{1.0}, Value{std::string("w")}, Value{1.0}});
  model.context.variable_hook = &SkipEveryMissingLevel;
  std::vector<std::int32_t> sources(static_cast<std::size_t>(model.design.column_total));
  std::iota(sources.begin(), sources.end(), 0);
  kestrel::DesignRowPlan plan = kestrel::PlanDesignRows(model.context, sources);
  EXPECT_FALSE(plan.planned);
  EXPECT_EQ(CompareEveryRow(model, plan), static_cast<int>(data.rows.size()));
  model.context.variable_hook = nullptr;
}

TEST_F(RowPlan, ContinuousValuesScaledByTheirRangeLikeTheGeneralRoutines) {
  Model model;
  model.Resolve({"a"}, "x a*z", "y");
  model.design.flags_a &= static_cast<std::uint8_t>(~kestrel::design_flag_a::kRawContinuous);
  ASSERT_EQ(model.Levelize(), 0);
  std::vector<std::int32_t> sources(static_cast<std::size_t>(model.design.column_total));
  std::iota(sources.begin(), sources.end(), 0);
  kestrel::DesignRowPlan plan = kestrel::PlanDesignRows(model.context, sources);
  ASSERT_TRUE(plan.planned);
  EXPECT_FALSE(plan.raw_continuous);
  EXPECT_EQ(CompareEveryRow(model, plan), static_cast<int>(data.rows.size()));
}

TEST_F(RowPlan, DesignWithoutClassVariablesWritesOnlyItsEffectValues) {
  Model model;
  model.Resolve({}, "x z x*z", "y");
  ASSERT_EQ(model.Levelize(), 0);
  ASSERT_EQ(model.design.column_total, 4);
  const std::vector<std::int32_t> sources = {0, 1, 2, 3};
  kestrel::DesignRowPlan plan = kestrel::PlanDesignRows(model.context, sources);
  EXPECT_TRUE(plan.planned);
  EXPECT_TRUE(plan.scatter);
  EXPECT_TRUE(plan.classes.empty());
  EXPECT_EQ(CompareEveryRow(model, plan), static_cast<int>(data.rows.size()));
  // The first observation by hand: 1, x, z, x z.
  model.context.start_rows(&model.context);
  ASSERT_NE(model.context.next_row(&model.context), 0);
  double response = 0;
  EXPECT_EQ(kestrel::MapPlannedObservation(&model.context, plan, &response), 0u);
  std::vector<double> row(4);
  kestrel::BuildPlannedRow(&model.context, plan, row);
  EXPECT_EQ(row, (std::vector<double>{1, 2.5, 1, 2.5}));
  EXPECT_EQ(response, 1);
}

}  // namespace
}  // namespace design_test
