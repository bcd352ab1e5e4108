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

TEST_F(TwoModels, AccessorsWithoutACurrentModel) {
  for (int index : {-1, 2, 7}) {
    run.current_model_index = index;
    EXPECT_EQ(CurrentModelSlot(run, run), nullptr);
    EXPECT_EQ(CountRegressors(run, run), -1);
    EXPECT_EQ(CountResponseVariables(run, run), 0);
    EXPECT_EQ(HasHeteroStatement(run, run), -1);
    EXPECT_EQ(CountHeteroVariables(run, run), -1);
    EXPECT_EQ(GetDependentVariable(run, run), nullptr);
    EXPECT_EQ(GetRegressorList(run, run), nullptr);
    EXPECT_EQ(GetModelEffectNames(run, run), nullptr);
    EXPECT_EQ(CountDistinctColumns(run, run), -1);
    std::string name;
    EXPECT_FALSE(GetKeptRegressorName(run, run, -1, name));
  }
}

TEST_F(TwoModels, AccessorsOfEachModel) {
  run.current_model_index = 0;
  EXPECT_EQ(CountRegressors(run, run), 4);
  EXPECT_EQ(HasHeteroStatement(run, run), 1);
  EXPECT_EQ(CountHeteroVariables(run, run), 2);
  ASSERT_NE(GetDependentVariable(run, run), nullptr);
  EXPECT_EQ(GetDependentVariable(run, run)->text, "y");
  EXPECT_EQ(CountKeptModelColumns(run, run), 5);
  EXPECT_EQ(CountDistinctColumns(run, run), 5);  // x is shared, Het_z is not
  table.slots[0].parameters[1].status = 2;       // level a absent in this BY group
  EXPECT_EQ(CountKeptModelColumns(run, run), 4);
  std::string name;
  ASSERT_TRUE(GetKeptRegressorName(run, run, 1, name));
  EXPECT_EQ(name, "b");
  EXPECT_FALSE(GetKeptRegressorName(run, run, 3, name));
  for (ParameterColumn& p : table.slots[0].parameters) p.status = 2;
  EXPECT_EQ(CountKeptModelColumns(run, run), 1);  // the response alone

  run.current_model_index = 1;  // no HETERO statement, no regressors
  EXPECT_EQ(HasHeteroStatement(run, run), 0);
  EXPECT_EQ(CountHeteroVariables(run, run), 0);
  ASSERT_NE(GetHeteroVariableList(run, run), nullptr);
  EXPECT_TRUE(GetHeteroVariableList(run, run)->empty());
  EXPECT_EQ(CountKeptModelColumns(run, run), 1);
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
  run.current_model_index = 0;
  EXPECT_EQ(CountDistinctColumns(run, run), 6);
  EXPECT_EQ(CountModelColumns(run, run), 6);
}

TEST_F(TwoModels, NameWidthCoversAllModelsAndKeepsTheIndex) {
  run.current_model_index = 1;
  EXPECT_EQ(MeasureSlotNameWidth(run, run), 20);  // a_very_long_response
  EXPECT_EQ(run.current_model_index, 1);
  table.slots[1].response_names.front()->text = "w";
  EXPECT_EQ(MeasureSlotNameWidth(run, run), 12);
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
  run.current_model_index = 1;
  EXPECT_EQ(GetRestrictionSet(run, run), &second);
  run.current_model_index = 0;
  EXPECT_EQ(GetRestrictionSet(run, run), &first);
  run.restriction_set_count = 1;  // the count bounds the walk
  EXPECT_EQ(MaxTestEquations(run), 1);
  tail.set = nullptr;
  head.next = nullptr;  // fewer sets than models
  run.current_model_index = 1;
  EXPECT_EQ(GetRestrictionSet(run, run), nullptr);
  run.restriction_sets = nullptr;
  run.restriction_set_count = 0;
  EXPECT_EQ(MaxRestrictEquations(run), 0);
}

}  // namespace
}  // namespace kestrel
