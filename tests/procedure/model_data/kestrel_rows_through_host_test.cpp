// A KESTREL step with CLASS and BY run through the stand-in host: the rows
// each BY group hands to the estimation, kept in memory and re-read with
// INMEMCUT=1, must be the same.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/program/program_reader.h"
#include "host/program/program_runner.h"
#include "procedure/model_data/model_rows.h"
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/run_state.h"
#include "support/test_host.h"

namespace kestrel {
namespace {

struct GroupSeen {
  GroupRowCounts counts;
  RowSource source;
  std::vector<std::string> parameters;
  std::vector<std::uint8_t> status;
  std::vector<std::vector<double>> rows;    // after the leading unusable rows
  std::vector<std::vector<double>> values;  // as ReadModelRow delivers them
  std::vector<std::string> hetero;
  std::vector<std::uint8_t> hetero_intercept;
  bool statement_design_serves = false;  // the group design is the statement-time one
};

// Keeps what each model's rows look like when they are ready in a group.
class RowsSeen : public ProcedureObserver {
 public:
  void ModelRowsReady(RunState& run, ModelStatementSlot& slot) override;
  std::vector<GroupSeen> seen;
};

void RowsSeen::ModelRowsReady(RunState& run, ModelStatementSlot& slot) {
  // The rows handed over are the current model's.
  EXPECT_EQ(ModelSlotAt(run, run.current_model_index), &slot);
  GroupSeen group{slot.rows.Counts(), slot.rows.Source(), {}, {}, {}, {}, {}, {}, false};
  group.statement_design_serves = slot.group_design == slot.statement_design;
  for (const ParameterColumn& p : slot.hetero.parameters) {
    group.hetero.push_back(p.ShownName());
    group.hetero_intercept.push_back(p.intercept);
  }
  for (const ParameterColumn& p : slot.parameters) {
    group.parameters.push_back(p.ShownName());
    group.status.push_back(p.status);
  }
  if (slot.rows.RewindSkipLeading()) {
    std::span<const double> row;
    while (slot.rows.Next(row)) group.rows.emplace_back(row.begin(), row.end());
  }
  std::vector<double> values(static_cast<std::size_t>(ModelRowValueCount(slot)));
  if (RewindModelRowsSkipLeading(slot)) {
    while (ReadModelRow(slot, values)) group.values.push_back(values);
  }
  seen.push_back(std::move(group));
}

class KestrelRowsThroughHost : public ::testing::Test {
 protected:
  KestrelRowsThroughHost() {
    directory_ = std::filesystem::temp_directory_path() / ("nuv_rows_" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory_);
    // Group 1: a leading row without a response and no level c.
    // Group 2: all three levels, one inner row without a response.
    std::ofstream(directory_ / "d.csv") << "g,c,x,y\n"
                                           "1,a,1,.\n1,a,2,3\n1,b,3,5\n1,b,4,6\n1,a,5,7\n1,b,6,8\n1,a,7,9\n"
                                           "2,a,1,2\n2,b,2,.\n2,c,3,7\n2,c,5,9\n2,a,6,1\n2,b,7,2\n2,c,8,3\n";
    host_.session.SetLibrary("WORK", directory_.string());
    host_.session.SetStepObserver(&rows_seen_);
  }
  ~KestrelRowsThroughHost() override {
    host_.session.SetStepObserver(nullptr);
    std::filesystem::remove_all(directory_);
  }
  std::vector<GroupSeen> Run(const std::string& program) {
    rows_seen_.seen.clear();
    nuvhost::RunProgram(*host_.host, host_.session, nuvhost::ReadProgram(program));
    return rows_seen_.seen;
  }

  testing_support::TestHost host_;
  std::filesystem::path directory_;
  RowsSeen rows_seen_;
};

void ExpectSameRows(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].size(), b[i].size());
    for (std::size_t j = 0; j < a[i].size(); ++j) {
      EXPECT_TRUE(a[i][j] == b[i][j] || (std::isnan(a[i][j]) && std::isnan(b[i][j]))) << i << "," << j;
    }
  }
}

TEST_F(KestrelRowsThroughHost, ClassAndByRowsFromMemoryAndReReadAgree) {
  const auto in_memory = Run("proc kestrel data=d optimizer=nlp; class c; by g; model y = c x; run;");
  const auto re_read = Run(
      "proc kestrel data=d optimizer=nlp inmemcut=1; class c; by g; model y = c x; run;");
  ASSERT_EQ(in_memory.size(), 2u);
  ASSERT_EQ(re_read.size(), 2u);

  // Parameters: the intercept, one column per level of c over the whole
  // data set, and x.
  const std::vector<std::string> names = {"Intercept", "c_a", "c_b", "c_c", "x"};
  EXPECT_EQ(in_memory[0].parameters, names);
  // Level c is absent from group 1 only.
  EXPECT_EQ(in_memory[0].status, (std::vector<std::uint8_t>{0, 0, 0, 2, 0}));
  EXPECT_EQ(in_memory[1].status, (std::vector<std::uint8_t>{0, 0, 0, 0, 0}));

  const GroupRowCounts expected[] = {{7, 1, 1}, {7, 1, 0}};
  for (std::size_t g = 0; g < 2; ++g) {
    for (const auto* seen : {&in_memory, &re_read}) {
      EXPECT_EQ((*seen)[g].counts.rows, expected[g].rows) << g;
      EXPECT_EQ((*seen)[g].counts.unusable, expected[g].unusable) << g;
      EXPECT_EQ((*seen)[g].counts.leading_unusable, expected[g].leading_unusable) << g;
    }
    EXPECT_EQ(in_memory[g].source, RowSource::Memory);
    EXPECT_EQ(re_read[g].source, RowSource::DataSet);
    ExpectSameRows(in_memory[g].rows, re_read[g].rows);
  }
  // Rows by hand (intercept, c a, c b, c c, x, then y).
  ASSERT_EQ(in_memory[0].rows.size(), 6u);
  EXPECT_EQ(in_memory[0].rows[0], (std::vector<double>{1, 1, 0, 0, 2, 3}));
  EXPECT_EQ(in_memory[0].rows[2], (std::vector<double>{1, 0, 1, 0, 4, 6}));
  ASSERT_EQ(in_memory[1].rows.size(), 7u);
  EXPECT_EQ(in_memory[1].rows[0], (std::vector<double>{1, 1, 0, 0, 1, 2}));
  EXPECT_EQ(in_memory[1].rows[3], (std::vector<double>{1, 0, 0, 1, 5, 9}));

  // The values handed to the estimation leave out the level absent from
  // group 1; group 2 has them all.
  ASSERT_EQ(in_memory[0].values.size(), 6u);
  EXPECT_EQ(in_memory[0].values[2], (std::vector<double>{1, 0, 1, 4, 6}));
  ExpectSameRows(in_memory[0].values, re_read[0].values);
  ASSERT_EQ(in_memory[1].values.size(), 7u);
  EXPECT_EQ(in_memory[1].values[3], (std::vector<double>{1, 0, 0, 1, 5, 9}));
  ExpectSameRows(in_memory[1].values, re_read[1].values);
}

// Without BY variables the one group's rows are the whole data set's: the
// group takes the statement-time design as it stands. What reaches the
// estimation must be what a levelization of the group gives, which a BY
// variable constant over the data set makes the step do; every model of
// the step (their designs differ) must get its own.
TEST_F(KestrelRowsThroughHost, WithoutByTheStatementDesignServesAsTheGroupsOwnWould) {
  std::ofstream(directory_ / "one.csv")
      << "g,c,x,y\n"
         "2,a,1,.\n2,b,2,4\n2,c,3,7\n2,c,5,9\n2,a,6,1\n2,b,7,2\n2,a,8,3\n2,c,9,5\n";
  const std::string models = "class c; model y = c x; model y = x; model y = c / noint; run;";
  const auto whole = Run("proc kestrel data=one optimizer=nlp; " + models);
  const auto by_group = Run("proc kestrel data=one optimizer=nlp; by g; " + models);
  ASSERT_EQ(whole.size(), 3u);
  ASSERT_EQ(by_group.size(), 3u);
  for (std::size_t m = 0; m < 3; ++m) {
    EXPECT_TRUE(whole[m].statement_design_serves) << m;
    EXPECT_FALSE(by_group[m].statement_design_serves) << m;
    EXPECT_EQ(whole[m].parameters, by_group[m].parameters) << m;
    EXPECT_EQ(whole[m].status, by_group[m].status) << m;
    EXPECT_EQ(whole[m].counts.rows, by_group[m].counts.rows) << m;
    EXPECT_EQ(whole[m].counts.unusable, by_group[m].counts.unusable) << m;
    EXPECT_EQ(whole[m].counts.leading_unusable, by_group[m].counts.leading_unusable) << m;
    ExpectSameRows(whole[m].rows, by_group[m].rows);
    ExpectSameRows(whole[m].values, by_group[m].values);
  }
  // By hand: the rows after the leading one without a response are the
  // intercept, c a, c b, c c, x, then y.
  EXPECT_EQ(whole[0].parameters, (std::vector<std::string>{"Intercept", "c_a", "c_b", "c_c", "x"}));
  EXPECT_EQ(whole[0].counts.leading_unusable, 1);
  ASSERT_EQ(whole[0].rows.size(), 7u);
  EXPECT_EQ(whole[0].rows[1], (std::vector<double>{1, 0, 0, 1, 3, 7}));
  EXPECT_EQ(whole[1].parameters, (std::vector<std::string>{"Intercept", "x"}));
}

// Without BY variables the group's first pass takes each row's CLASS levels
// from the statement-time combination pass instead of looking the
// formatted values up again: its rows (a CLASS value without a level, a
// missing regressor and a missing response among them, two CLASS
// variables, one of them character) must be those of a group that
// levelizes and looks up on its own (a BY variable constant over the data
// set), kept in memory as they are counted and re-read in every pass alike.
TEST_F(KestrelRowsThroughHost, WithoutByTheLevelsHandedOnGiveTheRowsOfTheGroupsOwnLookUp) {
  std::ofstream(directory_ / "handed.csv") << "g,c,k,x,y\n"
                                              "2,b,1,1,3\n2,a,2,2,4\n2,,1,3,7\n2,c,3,.,9\n2,a,2,6,.\n"
                                              "2,b,3,7,2\n2,c,1,8,3\n2,a,.,9,5\n2,b,2,4,6\n";
  for (const std::string memory : {"", " inmemcut=1"}) {
    SCOPED_TRACE(memory.empty() ? "rows kept" : "rows re-read");
    const std::string models = "; class c k; model y = c x k; model y = k / noint; run;";
    const auto whole = Run("proc kestrel data=handed optimizer=nlp" + memory + models);
    const auto by_group = Run("proc kestrel data=handed optimizer=nlp" + memory + "; by g" + models);
    ASSERT_EQ(whole.size(), 2u);
    ASSERT_EQ(by_group.size(), 2u);
    for (std::size_t m = 0; m < 2; ++m) {
      EXPECT_TRUE(whole[m].statement_design_serves) << m;
      EXPECT_EQ(whole[m].parameters, by_group[m].parameters) << m;
      EXPECT_EQ(whole[m].counts.rows, 9) << m;
      EXPECT_EQ(whole[m].counts.unusable, by_group[m].counts.unusable) << m;
      EXPECT_EQ(whole[m].counts.leading_unusable, by_group[m].counts.leading_unusable) << m;
      ExpectSameRows(whole[m].rows, by_group[m].rows);
      ExpectSameRows(whole[m].values, by_group[m].values);
    }
    // A row without a level of either CLASS variable is unusable in every
    // model of the step; the first model also loses the rows with x or y
    // missing, the second the row with y missing.
    EXPECT_EQ(whole[0].counts.unusable, 4);
    EXPECT_EQ(whole[1].counts.unusable, 3);
  }
}

TEST_F(KestrelRowsThroughHost, ResponseMissingFromTheDataSetEndsTheStep) {
  const auto seen = Run("proc kestrel data=d optimizer=nlp; model nothere = x; run;");
  EXPECT_TRUE(seen.empty());
  const auto& step = *host_.session.steps().back();
  // The bad-input code of a regressor that is not in the data set.
  EXPECT_EQ(step.completion, 2000);
  bool logged = false;
  for (const auto& entry : step.log) logged = logged || (entry.group == 688 && entry.number == 2009);
  EXPECT_TRUE(logged);
}

bool Logged(const nuvhost::StepRecord& step, int group, int number) {
  for (const auto& entry : step.log) {
    if (entry.group == group && entry.number == number) return true;
  }
  return false;
}

TEST_F(KestrelRowsThroughHost, HeteroParametersAreNamedAfterTheirColumns) {
  const auto seen = Run("proc kestrel data=d optimizer=nlp; class c; model y = x; hetero c x; run;");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].hetero,
            (std::vector<std::string>{"Het_Intercept", "Het_c_a", "Het_c_b", "Het_c_c", "Het_x"}));
  EXPECT_EQ(seen[0].hetero_intercept, (std::vector<std::uint8_t>{1, 0, 0, 0, 0}));
  EXPECT_FALSE(Logged(*host_.session.steps().back(), 328, 219));
}

TEST_F(KestrelRowsThroughHost, TheLastOfTwoHeteroStatementsIsUsed) {
  const auto seen = Run("proc kestrel data=d optimizer=nlp; model y = x; hetero x; hetero g; run;");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].hetero, (std::vector<std::string>{"Het_Intercept", "Het_g"}));
  EXPECT_TRUE(Logged(*host_.session.steps().back(), 328, 219));
}

TEST_F(KestrelRowsThroughHost, ResponseAmongTheHeteroVariablesIsReported) {
  Run("proc kestrel data=d optimizer=nlp; model y = x; hetero x y; run;");
  EXPECT_TRUE(Logged(*host_.session.steps().back(), 328, 214));
}

TEST_F(KestrelRowsThroughHost, ParameterNamesUnderV6AndAny) {
  // The stand-in host's check keeps the length and case of a valid name.
  for (const char* rule : {"V6", "ANY"}) {
    const auto seen = Run(std::string("options validvarname=") + rule +
                          "; proc kestrel data=d optimizer=nlp; model y = x; run;");
    ASSERT_EQ(seen.size(), 1u) << rule;
    EXPECT_EQ(seen[0].parameters, (std::vector<std::string>{"Intercept", "x"})) << rule;
  }
}

TEST_F(KestrelRowsThroughHost, ColumnsThatWouldShareANameGetDistinctParameterNames) {
  // The continuous c_a and level a of c would both name a column c_a; the
  // design makes its column names unique, so the model keeps both.
  std::ofstream(directory_ / "dup.csv") << "y,c,c_a\n1,a,1\n2,b,3\n3,a,2\n4,b,5\n5,a,4\n";
  const auto seen = Run("proc kestrel data=dup optimizer=nlp; class c; model y = c_a c; run;");
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_EQ(seen[0].parameters.size(), 4u);
  EXPECT_EQ(seen[0].parameters[1], "c_a");
  EXPECT_NE(seen[0].parameters[2], "c_a");
  EXPECT_FALSE(Logged(*host_.session.steps().back(), 688, 2057));
}

TEST_F(KestrelRowsThroughHost, EachModelOfAByGroupGetsItsOwnRows) {
  const auto seen = Run("proc kestrel data=d optimizer=nlp; class c; by g; model y = x; model x = c; run;");
  ASSERT_EQ(seen.size(), 4u);  // two groups, two models each
  EXPECT_EQ(seen[0].parameters, (std::vector<std::string>{"Intercept", "x"}));
  EXPECT_EQ(seen[1].parameters, (std::vector<std::string>{"Intercept", "c_a", "c_b", "c_c"}));
  EXPECT_EQ(seen[0].counts.unusable, 1);  // the missing responses of y
  EXPECT_EQ(seen[1].counts.unusable, 0);  // x is never missing
  EXPECT_EQ(seen[1].status, (std::vector<std::uint8_t>{0, 0, 0, 2}));
  EXPECT_EQ(seen[3].status, (std::vector<std::uint8_t>{0, 0, 0, 0}));
  ASSERT_FALSE(seen[3].values.empty());
  EXPECT_EQ(seen[3].values[0], (std::vector<double>{1, 1, 0, 0, 1}));  // g=2, c=a, x=1
}

TEST_F(KestrelRowsThroughHost, CharacterResponseEndsTheStepWith108) {
  const auto seen = Run("proc kestrel data=d optimizer=nlp; model c = x; run;");
  EXPECT_TRUE(seen.empty());
  const auto& step = *host_.session.steps().back();
  EXPECT_TRUE(Logged(step, 328, 358));
  EXPECT_EQ(step.completion, 108);
}

TEST_F(KestrelRowsThroughHost, WithoutByVariablesTheWholeDataSetIsOneGroup) {
  const auto seen = Run("proc kestrel data=d optimizer=nlp; model y = x; run;");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].parameters, (std::vector<std::string>{"Intercept", "x"}));
  EXPECT_EQ(seen[0].counts.rows, 14);
  EXPECT_EQ(seen[0].counts.unusable, 2);
  EXPECT_EQ(seen[0].counts.leading_unusable, 1);
  EXPECT_EQ(seen[0].source, RowSource::Memory);
}

}  // namespace
}  // namespace kestrel
