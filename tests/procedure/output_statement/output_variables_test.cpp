// The variables of an OUTPUT statement's data set, their order, their row
// elements and the values the host writes, for statements built by hand
// and a real input data set in a temporary WORK library.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/datasets/data_set_api.h"
#include "host_datasets/test_support.h"
#include "kernels/text_routines.h"
#include "module/host/data_sets.h"
#include "procedure/output_statement/output_row_layout.h"
#include "procedure/output_statement/output_variables.h"
#include "procedure/run_state.h"
#include "procedure/settings/option_access.h"
#include "support/statement_builder.h"

namespace {

namespace slot = kestrel::output_slot;
using nuvhost::testing::ReadText;
using nuvhost::testing::WriteText;

// Name lists as the host's parser leaves them: one counted-string block per
// name, chained, items numbered across the chain.
class NameLists {
 public:
  void Set(nuv::ParsedStatement* statement, int n, std::vector<std::string> names) {
    nuv::OptionSlot& s = statement->slots[n];
    s.present = 1;
    s.list.count = static_cast<std::int32_t>(names.size());
    s.list.capacity = s.list.count;
    kestrel::CountedStringBlock* previous = nullptr;
    for (std::size_t i = 0; i < names.size(); ++i) {
      blocks_.emplace_back(8 + names[i].size() / 8 + 1);  // 24 bytes head + length + text
      auto* block = reinterpret_cast<kestrel::CountedStringBlock*>(blocks_.back().data());
      block->last_item = static_cast<std::int32_t>(i);
      block->items[0] = static_cast<std::uint8_t>(names[i].size());
      std::memcpy(block->items + 1, names[i].data(), names[i].size());
      if (previous == nullptr) {
        s.items = block;
      } else {
        previous->next = block;
      }
      previous = block;
    }
  }
  void SetCodes(nuv::ParsedStatement* statement, int n, std::vector<std::int32_t> codes) {
    codes_.push_back(std::move(codes));
    nuv::OptionSlot& s = statement->slots[n];
    s.present = 1;
    s.list.count = static_cast<std::int32_t>(codes_.back().size());
    s.list.capacity = s.list.count;
    s.items = codes_.back().data();
  }

 private:
  std::deque<std::vector<std::uint64_t>> blocks_;
  std::deque<std::vector<std::int32_t>> codes_;
};

class OutputVariables : public nuvhost::testing::DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    // BY variable g, regressor x, response y.
    WriteText(Work("series.csv"), "g,x,y\na,1,2.5\na,2,3.5\nb,3,7\n");
    const nuvhost::DataSetResult input = nuvhost::OpenInputDataSet("series");
    ASSERT_TRUE(input.ok()) << input.outcome.message;
    const nuvhost::ByVariable by[] = {{"g"}};
    ASSERT_TRUE(nuvhost::SetByVariables(input.handle, by, false).ok());
    run_ = std::make_unique<kestrel::RunState>();
    run_->input = input.handle;
    nuv::ByInformation information{};
    ASSERT_EQ(kestrel::HostDataSetByGroups(input.handle, &information, 0), 0);
    run_->input_variable_count = information.variable_count;
    run_->by_variable_count = information.by_count;
    // PROC KESTREL DATA=series OUTEST=est COVOUT: the OUTEST data set is the
    // statement pass's; its presence must not change the OUTPUT variables.
    const nuvhost::DataSetResult outest = nuvhost::CreateOutputDataSet("est");
    ASSERT_TRUE(outest.ok());
    run_->outest = outest.handle;
    run_->flags.covout = 1;
    row_.assign(64, 0.0);
    run_->output_row = row_.data();
    entries_.assign(2, kestrel::OutputDefinitionEntry{});
    run_->output_definitions = entries_.data();
    run_->current_output_index = 0;
  }
  void TearDown() override {
    if (run_ != nullptr) nuvhost::DiscardDataSet(run_->outest);
    run_.reset();
    DataSetTest::TearDown();
  }

  // OUTPUT OUT=<member> with the data set created as the parser does.
  testing_support::StatementBuilder& NewOutput(const char* member) {
    statements_.push_back(std::make_unique<testing_support::StatementBuilder>("OUTPUT"));
    const nuvhost::DataSetResult out = nuvhost::CreateOutputDataSet(member);
    EXPECT_TRUE(out.ok()) << out.outcome.message;
    nuv::OptionSlot& s = statements_.back()->get()->slots[slot::kOut];
    s.present = 1;
    s.data_set = out.handle;
    return *statements_.back();
  }

  std::vector<std::string> VariableNames(nuv::Handle data_set) {
    std::vector<std::string> names;
    for (int n = 1; n <= nuvhost::VariableCount(data_set); ++n) {
      const nuv::VariableAttributes* a = nuvhost::VariableAttributesOf(data_set, n);
      names.emplace_back(a->name, a->name_length);
    }
    return names;
  }

  std::unique_ptr<kestrel::RunState> run_;
  std::vector<double> row_;
  std::vector<kestrel::OutputDefinitionEntry> entries_;
  std::deque<std::unique_ptr<testing_support::StatementBuilder>> statements_;
  NameLists lists_;
};

// OUTPUT OUT=fit P=yhat R=res TRANSFORM=x after a model without GARCH or
// HETERO: yhat (element 0), res (element 1), the transformed x (element 20),
// then the input variables but x.
TEST_F(OutputVariables, PredictedResidualTransformThenInputVariables) {
  auto& output = NewOutput("fit");
  lists_.Set(output.get(), slot::kPredicted, {"yhat"});
  lists_.Set(output.get(), slot::kResidual, {"res", "ignored"});  // first name only
  lists_.SetCodes(output.get(), slot::kTransform, {2});           // x
  const nuv::Handle out = kestrel::Slot(*output.get(), slot::kOut).data_set;

  kestrel::DefineOutputVariables(*run_, output.get());
  ASSERT_EQ(run_->step_status, 0);
  EXPECT_EQ(VariableNames(out), (std::vector<std::string>{"yhat", "res", "x", "g", "y"}));
  const kestrel::OutputDefinitionEntry& entry = entries_[0];
  ASSERT_NE(entry.definitions, nullptr);
  ASSERT_NE(entry.transform_layout, nullptr);

  // The layout fetches x at byte 16 of its buffer.
  nuv::ObservationReader reader{};
  reader.element = static_cast<nuv::PipeElement*>(run_->input);
  ASSERT_EQ(kestrel::HostDataSetRewind(run_->input, kestrel::kRewindBeforeFirst), 0);
  ASSERT_NE(kestrel::HostDataSetNextGroup(run_->input), 0);
  ASSERT_TRUE(kestrel::ReadNextRow(&reader, false));
  double fetched[3] = {-1, -1, -1};
  ASSERT_EQ(kestrel::HostLayoutFetch(entry.transform_layout, fetched), 0);
  EXPECT_EQ(fetched[2], 1.0);

  // One observation: the writer's values at their elements, the copies from
  // the input observation.
  row_[0] = 2.25;   // predicted
  row_[1] = 0.25;   // residual
  row_[20] = -0.5;  // transformed x
  row_[2] = 99;     // never bound
  ASSERT_EQ(kestrel::HostWriteObservation(entry.definitions), 0);
  ASSERT_TRUE(nuvhost::CloseDataSet(out).ok());
  EXPECT_EQ(ReadText(Work("fit.csv")), "yhat,res,x,g,y\n2.25,0.25,-0.5,\"a\",2.5\n");
}

// The fixed order of the computed variables, whatever the option order.
TEST_F(OutputVariables, ComputedVariablesFollowTheirFixedOrder) {
  auto& output = NewOutput("all");
  const struct {
    int slot;
    const char* name;
  } given[] = {
      {slot::kCusumsqlb, "sqlb"}, {slot::kCusumsqub, "squb"}, {slot::kCusumlb, "lb"},
      {slot::kCusumub, "ub"},     {slot::kCusumsq, "sq"},     {slot::kCusum, "cu"},
      {slot::kRecpev, "rpev"},    {slot::kRecres, "rres"},    {slot::kBlus, "blus"},
      {slot::kResidualM, "rm"},   {slot::kPredictedM, "pm"},  {slot::kUclm, "uclm"},
      {slot::kLclm, "lclm"},      {slot::kConstant, "c"},     {slot::kUcl, "ucl"},
      {slot::kLcl, "lcl"},        {slot::kResidual, "r"},     {slot::kPredicted, "p"},
      {slot::kCev, "cev"},        {slot::kCpev, "cpev"},
  };
  for (const auto& g : given) lists_.Set(output.get(), g.slot, {g.name});
  run_->flags.garch = 1;           // some model has GARCH
  run_->flags.model_has_arch = 1;  // and it is this OUTPUT's model
  kestrel::DefineOutputVariables(*run_, output.get());
  ASSERT_EQ(run_->step_status, 0);
  const std::vector<std::string> expected{"p",    "r",    "lcl",  "ucl",  "c",  "lclm", "uclm", "pm",
                                          "rm",   "blus", "rres", "rpev", "cu", "sq",   "ub",   "lb",
                                          "squb", "sqlb", "cev",  "cpev", "g",  "x",    "y"};
  const nuv::Handle out = kestrel::Slot(*output.get(), slot::kOut).data_set;
  EXPECT_EQ(VariableNames(out), expected);
  // Each bound to its element: write 100 + element and read it back.
  for (int e = 0; e < 22; ++e) row_[static_cast<std::size_t>(e)] = 100 + e;
  ASSERT_TRUE(kestrel::HostDataSetRewind(run_->input, kestrel::kRewindBeforeFirst) == 0);
  ASSERT_NE(kestrel::HostDataSetNextGroup(run_->input), 0);
  nuv::ObservationReader reader{};
  reader.element = static_cast<nuv::PipeElement*>(run_->input);
  ASSERT_TRUE(kestrel::ReadNextRow(&reader, false));
  ASSERT_EQ(kestrel::HostWriteObservation(entries_[0].definitions), 0);
  ASSERT_TRUE(nuvhost::CloseDataSet(out).ok());
  const std::string text = ReadText(Work("all.csv"));
  const std::string values = text.substr(text.find('\n') + 1);
  EXPECT_EQ(values,
            "100,101,103,104,108,105,106,109,110,111,112,113,114,115,116,117,118,119,120,121,"
            "\"a\",1,2.5\n");
}

// An OUTPUT after a model without GARCH in a step where another model has
// one: no CEV=, and the TRANSFORM= variables start at element 22; SSE=,
// INTERCEPT= and the PARMS= names follow them.
TEST_F(OutputVariables, VarianceElementsKeptButNotDefinedForThisModel) {
  auto& output = NewOutput("tail");
  lists_.Set(output.get(), slot::kCev, {"cev"});
  lists_.SetCodes(output.get(), slot::kTransform, {3, 2});  // y, x
  lists_.Set(output.get(), slot::kSse, {"sse"});
  lists_.Set(output.get(), slot::kIntercept, {"icpt"});
  lists_.Set(output.get(), slot::kParms, {"b1", "b2"});
  run_->flags.garch = 1;
  run_->flags.model_has_arch = 0;
  run_->flags.model_has_hetero = 0;
  kestrel::DefineOutputVariables(*run_, output.get());
  ASSERT_EQ(run_->step_status, 0);
  const nuv::Handle out = kestrel::Slot(*output.get(), slot::kOut).data_set;
  EXPECT_EQ(VariableNames(out), (std::vector<std::string>{"y", "x", "sse", "icpt", "b1", "b2", "g"}));
  // b = 21: y at 22, x at 23, SSE at 24, INTERCEPT at 25, PARMS at 26, 27.
  const int elements[] = {22, 23, 24, 25, 26, 27};
  for (int i = 0; i < 6; ++i) row_[static_cast<std::size_t>(elements[i])] = i + 1;
  row_[20] = -7;  // CEV's element: not bound for this model
  ASSERT_EQ(kestrel::HostDataSetRewind(run_->input, kestrel::kRewindBeforeFirst), 0);
  ASSERT_NE(kestrel::HostDataSetNextGroup(run_->input), 0);
  nuv::ObservationReader reader{};
  reader.element = static_cast<nuv::PipeElement*>(run_->input);
  ASSERT_TRUE(kestrel::ReadNextRow(&reader, false));
  ASSERT_EQ(kestrel::HostWriteObservation(entries_[0].definitions), 0);
  ASSERT_TRUE(nuvhost::CloseDataSet(out).ok());
  EXPECT_EQ(ReadText(Work("tail.csv")), "y,x,sse,icpt,b1,b2,g\n1,2,3,4,5,6,\"a\"\n");
}

// HETERO parameters in some model count like a GARCH part for the place of
// the TRANSFORM= variables.
TEST_F(OutputVariables, HeteroModelsAlsoKeepTheVarianceElements) {
  auto& output = NewOutput("het");
  lists_.SetCodes(output.get(), slot::kTransform, {2});
  run_->pass.models_with_hetero = 1;
  kestrel::DefineOutputVariables(*run_, output.get());
  ASSERT_EQ(run_->step_status, 0);
  row_[22] = 42;
  ASSERT_EQ(kestrel::HostDataSetRewind(run_->input, kestrel::kRewindBeforeFirst), 0);
  ASSERT_NE(kestrel::HostDataSetNextGroup(run_->input), 0);
  nuv::ObservationReader reader{};
  reader.element = static_cast<nuv::PipeElement*>(run_->input);
  ASSERT_TRUE(kestrel::ReadNextRow(&reader, false));
  ASSERT_EQ(kestrel::HostWriteObservation(entries_[0].definitions), 0);
  const nuv::Handle out = kestrel::Slot(*output.get(), slot::kOut).data_set;
  ASSERT_TRUE(nuvhost::CloseDataSet(out).ok());
  EXPECT_EQ(ReadText(Work("het.csv")), "x,g,y\n42,\"a\",2.5\n");
}

TEST_F(OutputVariables, CountWidthAndExtraComputations) {
  struct Case {
    std::vector<int> name_slots;
    int parameters;
    int transforms;
    int count;  // names + PARMS names + 3 input variables
    int width;  // 22 + PARMS names + TRANSFORM variables
    bool extra[3];
  } cases[] = {
      {{slot::kPredicted, slot::kResidual}, 0, 0, 5, 22, {false, false, false}},
      {{slot::kBlus}, 0, 1, 4, 23, {true, false, false}},
      {{slot::kRecres}, 2, 0, 6, 24, {false, true, false}},
      {{slot::kCusumsqub, slot::kCev, slot::kCpev}, 0, 2, 6, 24, {false, false, true}},
      {{slot::kSse, slot::kIntercept, slot::kCusumlb}, 2, 0, 8, 24, {false, true, false}},
  };
  for (const Case& c : cases) {
    testing_support::StatementBuilder output("OUTPUT");
    for (int s : c.name_slots) lists_.Set(output.get(), s, {"v"});
    if (c.parameters > 0) lists_.Set(output.get(), slot::kParms, {"a", "b"});
    if (c.transforms > 0)
      lists_.SetCodes(output.get(), slot::kTransform, std::vector<std::int32_t>(c.transforms, 2));
    run_->output_extra[0] = run_->output_extra[1] = run_->output_extra[2] = 0;
    std::int32_t count = -1;
    std::int32_t width = -1;
    kestrel::CountOutputVariables(*run_, output.get(), &count, &width);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(width, c.width);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(run_->output_extra[k] != 0, c.extra[k]) << "flag " << k;
  }
}

// With GARCH models, INTERCEPT= and two PARMS= names the row needs
// 21 + 3 + 2 elements: the width the statement pass keeps (22 + 2, plus 2).
TEST(OutputRowLayout, TailElementsAndWidth) {
  const kestrel::OutputTailElements with = kestrel::TailElements(true, 0, 2);
  EXPECT_EQ(with.intercept, 23);
  EXPECT_EQ(with.first_parameter, 24);
  EXPECT_EQ(with.width, 26);
  const kestrel::OutputTailElements without = kestrel::TailElements(false, 3, 1);
  EXPECT_EQ(without.first_transform, 20);
  EXPECT_EQ(without.sse, 23);
  EXPECT_EQ(without.width, kestrel::kBaseRowWidth + 3 + 1);
}

// A host refusal (a computed variable with the name of an input variable)
// leaves no writer and fails the step with 1020.
TEST_F(OutputVariables, RefusedDefinitionLeavesNoWriter) {
  auto& output = NewOutput("clash");
  lists_.Set(output.get(), slot::kPredicted, {"y"});  // y is copied from the input too
  kestrel::DefineOutputVariables(*run_, output.get());
  EXPECT_EQ(run_->step_status, 1020);
  EXPECT_EQ(entries_[0].definitions, nullptr);
}

}  // namespace
