#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "procedure/model_slots/model_index.h"
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/run_state.h"

namespace kestrel {
namespace {

// Two models: y = a b x (with a HETERO statement naming x and z) and w = x.
struct TwoModels : ::testing::Test {
  void SetUp() override {
    table.slots.resize(2);
    ModelStatementSlot& first = table.slots[0];
    first.response_names.push_back(first.names.FindOrAdd("y", name_kind::kResponse, table.numbers));
    std::int32_t column_number = 0;
    for (const char* name : {"Intercept", "a", "b", "x"}) {
      ParameterColumn column;
      column.name = first.names.FindOrAdd(name, name_kind::kParameter, table.numbers);
      column.label = name;
      column.statement_column = column_number++;
      first.parameters.push_back(column);
    }
    first.hetero.present = true;
    // Het_x lies on x's design column, Het_z on a column of its own.
    const std::pair<const char*, std::int32_t> hetero[] = {{"Het_x", 3}, {"Het_z", 4}};
    for (const auto& [name, design_column] : hetero) {
      ParameterColumn column;
      column.label = name;
      column.statement_column = design_column;
      first.hetero.parameters.push_back(column);
    }
    ModelStatementSlot& second = table.slots[1];
    second.response_names.push_back(
        second.names.FindOrAdd("a_very_long_response", name_kind::kResponse, table.numbers));
  }
  RunState run{};
  ModelSlotTable& table = *InstallModelSlots(run, std::make_unique<ModelSlotTable>());
};

TEST_F(TwoModels, NoSlotOutsideTheTable) {
  EXPECT_EQ(ModelSlotAt(run, 0), &table.slots[0]);
  EXPECT_EQ(ModelSlotAt(std::as_const(run), 1), &table.slots[1]);
  for (int index : {-1, 2, 7}) {
    EXPECT_EQ(ModelSlotAt(run, index), nullptr);
    EXPECT_EQ(ModelSlotAt(std::as_const(run), index), nullptr);
  }
  // A step whose slots are not made yet has none.
  RunState before{};
  EXPECT_EQ(ModelSlotAt(before, 0), nullptr);
  EXPECT_EQ(MeasureSlotNameWidth(before), 12);
}

TEST_F(TwoModels, AccessorsOfEachModel) {
  const ModelStatementSlot& first = table.slots[0];
  EXPECT_EQ(CountHeteroVariables(first), 2);
  ASSERT_NE(GetDependentVariable(first), nullptr);
  EXPECT_EQ(GetDependentVariable(first)->text, "y");
  EXPECT_EQ(CountKeptModelColumns(first), 5);
  EXPECT_EQ(CountDistinctColumns(first), 5);  // x is shared, Het_z is not
  table.slots[0].parameters[1].status = 2;    // level a absent in this BY group
  EXPECT_EQ(CountKeptModelColumns(first), 4);
  std::string name;
  ASSERT_TRUE(GetKeptRegressorName(first, -1, name));
  EXPECT_EQ(name, "y");
  ASSERT_TRUE(GetKeptRegressorName(first, 1, name));
  EXPECT_EQ(name, "b");
  EXPECT_FALSE(GetKeptRegressorName(first, 3, name));
  EXPECT_FALSE(GetKeptRegressorName(first, -2, name));
  for (ParameterColumn& p : table.slots[0].parameters) p.status = 2;
  EXPECT_EQ(CountKeptModelColumns(first), 1);  // the response alone

  const ModelStatementSlot& second = table.slots[1];  // no HETERO statement, no regressors
  EXPECT_EQ(CountHeteroVariables(second), 0);
  EXPECT_EQ(CountKeptModelColumns(second), 1);
  EXPECT_EQ(CountDistinctColumns(second), 0);
  table.slots[1].response_names.clear();  // nor a response
  EXPECT_EQ(GetDependentVariable(second), nullptr);
  EXPECT_EQ(CountKeptModelColumns(second), 0);
  EXPECT_FALSE(GetKeptRegressorName(second, -1, name));
}

// The response named again by the second or a later HETERO effect (the
// first effect is the HETERO statement's own place).
TEST_F(TwoModels, ResponseAmongTheHeteroEffectsAfterTheFirst) {
  ModelStatementSlot& first = table.slots[0];
  ModelNameEntry* y = first.response_names.front();
  ModelNameEntry* z = first.names.FindOrAdd("z", name_kind::kParameter, table.numbers);
  EXPECT_FALSE(ResponseAmongHeteroVariables(first));  // no HETERO effects
  first.hetero.effect_names = {y, z};
  EXPECT_FALSE(ResponseAmongHeteroVariables(first));
  first.hetero.effect_names = {z, y};
  EXPECT_TRUE(ResponseAmongHeteroVariables(first));
  first.hetero.present = false;
  EXPECT_EQ(CountHeteroVariables(first), 0);
}

TEST_F(TwoModels, HeteroParametersOnARegressorColumnShareItsRowPlace) {
  ModelStatementSlot& first = table.slots[0];
  // A HETERO effect without columns has no value of its own to share.
  ParameterColumn columnless;
  columnless.label = "Het_e";
  columnless.statement_column = kNoDesignColumn;
  first.hetero.parameters.push_back(columnless);
  AssignRowPositions(first);
  for (std::int32_t i = 0; i < 4; ++i)
    EXPECT_EQ(first.parameters[static_cast<std::size_t>(i)].row_position, i);
  EXPECT_EQ(SharedRegressor(first, first.hetero.parameters[0]), 3);
  EXPECT_EQ(first.hetero.parameters[0].row_position, 3);  // Het_x reads x
  EXPECT_EQ(first.hetero.parameters[1].row_position, 4);  // Het_z after the regressors
  EXPECT_EQ(first.hetero.parameters[2].row_position, 5);
  EXPECT_EQ(first.hetero.own_columns, 2);
  EXPECT_EQ(CountDistinctColumns(first), 6);
}

TEST_F(TwoModels, NameWidthCoversAllModelsAndKeepsTheIndex) {
  run.current_model_index = 1;
  EXPECT_EQ(MeasureSlotNameWidth(run), 20);  // a_very_long_response
  EXPECT_EQ(run.current_model_index, 1);
  table.slots[1].response_names.front()->text = "w";
  EXPECT_EQ(MeasureSlotNameWidth(run), 12);
  table.slots[0].parameters[2].label = "a_longer_parameter_label";  // b's shown name is its entry's text
  table.slots[0].parameters[2].name = nullptr;
  EXPECT_EQ(MeasureSlotNameWidth(run), 24);
}

TEST_F(TwoModels, VariablesFoundByRunWideNumber) {
  std::string name;
  const std::int32_t y = table.slots[0].response_names.front()->run_number;
  const std::int32_t b = table.slots[0].parameters[2].name->run_number;
  EXPECT_EQ(FindVariableByNumber(run, y, name), 0);
  EXPECT_EQ(name, "y");
  EXPECT_EQ(FindVariableByNumber(run, b, name), 0);
  EXPECT_EQ(name, "b");
  EXPECT_EQ(FindVariableByNumber(run, 999, name), 1);
}

TEST(FindParameterNameTest, FoundNotFoundAndNull) {
  const std::vector<std::string> names = {"Intercept", "x", "AR1"};
  const std::string x = "X";
  const std::string ar = "ar1";
  const std::string nowhere = "z";
  ASSERT_NE(FindParameterName(names, &x, 3), nullptr);
  EXPECT_EQ(*FindParameterName(names, &x, 3), "x");
  EXPECT_EQ(*FindParameterName(names, &ar, 2), "ParamNameNotFound");  // beyond the searched count
  EXPECT_EQ(*FindParameterName(names, &nowhere, 3), "ParamNameNotFound");
  EXPECT_EQ(FindParameterName(names, nullptr, 3), nullptr);
}

}  // namespace
}  // namespace kestrel

#include "procedure/statements/restriction_set.h"

namespace kestrel {
namespace {

TEST_F(TwoModels, RestrictionSetsFollowTheModels) {
  // Set 1: two RESTRICT items, the second with two equations behind it;
  // one TEST item. Set 2: one RESTRICT item; a TEST of three equations.
  static RestrictionItem restrict1[2]{};
  static RestrictionItem chained[2]{};
  restrict1[1].next_equation = &chained[0];
  chained[0].next_equation = &chained[1];
  static RestrictionItem test1[1]{};
  static RestrictionItem restrict2[1]{};
  static RestrictionItem test2[1]{};
  static RestrictionItem test2_more[2]{};
  test2[0].next_equation = &test2_more[0];
  test2_more[0].next_equation = &test2_more[1];
  RestrictionSet first{};
  first.restrict_items = restrict1;
  first.restrict_count = 2;
  first.test_items = test1;
  first.test_count = 1;
  RestrictionSet second{};
  second.restrict_items = restrict2;
  second.restrict_count = 1;
  second.test_items = test2;
  second.test_count = 1;
  RestrictionSetNode tail{&second, nullptr};
  RestrictionSetNode head{&first, &tail};
  run.restriction_sets = &head;
  run.restriction_set_count = 2;

  EXPECT_EQ(MaxRestrictEquations(run), 4);  // 1 + (1 + 2)
  EXPECT_EQ(MaxTestEquations(run), 3);
  EXPECT_EQ(GetRestrictionSet(run, 1), &second);
  EXPECT_EQ(GetRestrictionSet(run, 0), &first);
  EXPECT_EQ(GetRestrictionSet(run, 2), nullptr);  // no such model
  // Set 1: 1 + (1 + 2) restriction equations, one hypothesis of one
  // equation; set 2: 1, and one hypothesis of three.
  const ModelRestrictionCounts counts_first = RestrictionCountsOf(&first);
  EXPECT_EQ(counts_first.restriction_equations, 4);
  EXPECT_EQ(counts_first.test_hypotheses, 1);
  EXPECT_EQ(counts_first.largest_test_equations, 1);
  const ModelRestrictionCounts counts_second = RestrictionCountsOf(&second);
  EXPECT_EQ(counts_second.restriction_equations, 1);
  EXPECT_EQ(counts_second.test_hypotheses, 1);
  EXPECT_EQ(counts_second.largest_test_equations, 3);
  EXPECT_EQ(RestrictionCountsOf(nullptr).restriction_equations, 0);
  run.restriction_set_count = 1;  // the count bounds the walk
  EXPECT_EQ(MaxTestEquations(run), 1);
  tail.set = nullptr;
  head.next = nullptr;  // fewer sets than models
  EXPECT_EQ(GetRestrictionSet(run, 1), nullptr);
  run.restriction_sets = nullptr;
  run.restriction_set_count = 0;
  EXPECT_EQ(MaxRestrictEquations(run), 0);
}

}  // namespace
}  // namespace kestrel
