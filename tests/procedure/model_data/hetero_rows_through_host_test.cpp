// KESTREL models with a HETERO statement run through the stand-in host: the
// rows every BY group hands to the estimation carry the HETERO values after
// the response, equal to the data (CLASS dummies built by hand), the same
// from memory and re-read with INMEMCUT=1.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/output/output_document.h"
#include "host/program/program_reader.h"
#include "host/program/program_runner.h"
#include "procedure/model_data/model_rows.h"
#include "procedure/model_slots/model_slot_table.h"
#include "procedure/run_state.h"
#include "support/test_host.h"

namespace kestrel {
namespace {

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

struct Observation {
  int g;
  char c;
  double x1, z1, z2, y;
};

// Two BY groups; level c of the CLASS variable c appears in group 2 only.
// Group 1 leads with a row without response and has a row whose z2 is
// missing; group 2 has a row without z1 and one without x1.
std::vector<Observation> MakeData() {
  std::vector<Observation> data;
  for (int i = 0; i < 22; ++i) {
    const int g = i < 10 ? 1 : 2;
    const char c = g == 1 ? (i % 2 == 0 ? 'a' : 'b') : static_cast<char>('a' + i % 3);
    Observation o{g, c, i + 1.0, 0.5 * i - 2.0, (i * i) % 7 + 0.25, 3.0 + 0.75 * i};
    if (i == 0) o.y = kMissing;
    if (i == 4) o.z2 = kMissing;
    if (i == 13) o.z1 = kMissing;
    if (i == 17) o.x1 = kMissing;
    data.push_back(o);
  }
  return data;
}

std::string Field(double v) {
  if (std::isnan(v)) return ".";
  std::ostringstream out;
  out << v;
  return out.str();
}

struct GroupSeen {
  GroupRowCounts counts;
  RowSource source;
  std::vector<std::string> hetero_names;
  std::vector<std::uint8_t> hetero_status;
  int hetero_variables = 0;
  int distinct_columns = 0;
  int hetero_statements = 0;
  int model_statements = 0;
  std::vector<std::string> named_by_both;          // HETERO effects the MODEL statement names too
  std::vector<std::vector<double>> usable_values;  // ReadModelRow rows with a response
};

// Keeps what each model's rows look like when they are ready in a group.
class RowsSeen : public ProcedureObserver {
 public:
  void ModelRowsReady(RunState& run, ModelStatementSlot& slot) override;
  std::vector<GroupSeen> seen;
};

void RowsSeen::ModelRowsReady(RunState& run, ModelStatementSlot& slot) {
  GroupSeen group;
  group.counts = slot.rows.Counts();
  group.source = slot.rows.Source();
  for (const ParameterColumn& p : slot.hetero.parameters) {
    group.hetero_names.push_back(p.ShownName());
    group.hetero_status.push_back(p.status);
  }
  // The slot handed over is the current model's.
  EXPECT_EQ(ModelSlotAt(run, run.current_model_index), &slot);
  group.hetero_variables = CountHeteroVariables(slot);
  group.distinct_columns = CountDistinctColumns(slot);
  group.hetero_statements = CountHeteroStatements(run);
  group.model_statements = run.model_statement_count;
  for (const ModelNameEntry* effect : slot.hetero.effect_names) {
    if (effect->hetero_also != 0) group.named_by_both.push_back(effect->text);
  }
  std::vector<double> values(static_cast<std::size_t>(ModelRowValueCount(slot)));
  const std::size_t response = static_cast<std::size_t>(CountKeptModelColumns(slot)) - 1;
  if (RewindModelRowsSkipLeading(slot)) {
    // Unusable rows come with a missing response; the passes skip them.
    while (ReadModelRow(slot, values)) {
      if (!std::isnan(values[response])) group.usable_values.push_back(values);
    }
  }
  seen.push_back(std::move(group));
}

bool Logged(const nuvhost::StepRecord& step, int group, int number) {
  for (const auto& entry : step.log) {
    if (entry.group == group && entry.number == number) return true;
  }
  return false;
}

class HeteroRowsThroughHost : public ::testing::Test {
 protected:
  HeteroRowsThroughHost() : data_(MakeData()) {
    directory_ = std::filesystem::temp_directory_path() / ("nuv_hetero_rows_" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory_);
    std::ofstream csv(directory_ / "h.csv");
    csv << "g,c,x1,z1,z2,y\n";
    for (const Observation& o : data_) {
      csv << o.g << ',' << o.c << ',' << Field(o.x1) << ',' << Field(o.z1) << ',' << Field(o.z2) << ','
          << Field(o.y) << '\n';
    }
    host_.session.SetLibrary("WORK", directory_.string());
    host_.session.SetStepObserver(&rows_seen_);
  }
  ~HeteroRowsThroughHost() override {
    host_.session.SetStepObserver(nullptr);
    std::filesystem::remove_all(directory_);
  }
  std::vector<GroupSeen> Run(const std::string& program) {
    rows_seen_.seen.clear();
    nuvhost::RunProgram(*host_.host, host_.session, nuvhost::ReadProgram(program));
    return rows_seen_.seen;
  }
  const nuvhost::StepRecord& LastStep() { return *host_.session.steps().back(); }

  std::vector<Observation> data_;
  testing_support::TestHost host_;
  std::filesystem::path directory_;
  RowsSeen rows_seen_;
};

// The values a row hands to the estimation, by hand from the observation;
// nullopt when a value the model needs is missing.
using ExpectedValues = std::function<std::optional<std::vector<double>>(const Observation&)>;

std::optional<std::vector<double>> AllPresent(std::vector<double> values) {
  for (double v : values) {
    if (std::isnan(v)) return std::nullopt;
  }
  return values;
}

double Dummy(const Observation& o, char level) { return o.c == level ? 1.0 : 0.0; }

struct HeteroCase {
  const char* statements;
  std::vector<std::string> hetero_names;
  int distinct_columns;
  ExpectedValues group1;
  ExpectedValues group2;
};

std::vector<HeteroCase> Cases() {
  const ExpectedValues two_variables = [](const Observation& o) {
    return AllPresent({1, o.x1, o.y, o.z1, o.z2});
  };
  const ExpectedValues one_variable = [](const Observation& o) { return AllPresent({1, o.x1, o.y, o.z1}); };
  const ExpectedValues plain = [](const Observation& o) { return AllPresent({1, o.x1, o.y}); };
  const ExpectedValues shared = [](const Observation& o) {
    return AllPresent({1, o.x1, o.z1, o.y, o.z1, o.z2});
  };
  return {
      // Het_Intercept shares the intercept's column, z1 and z2 have their own.
      {"model y = x1; hetero z1 z2;", {"Het_Intercept", "Het_z1", "Het_z2"}, 4, two_variables, two_variables},
      // z1 is a regressor too: its HETERO value is read from the regressor.
      {"model y = x1 z1; hetero z1 z2;", {"Het_Intercept", "Het_z1", "Het_z2"}, 4, shared, shared},
      // CLASS dummies of the HETERO statement; level c is absent from group 1.
      {"class c; model y = x1; hetero c z1;",
       {"Het_Intercept", "Het_c_a", "Het_c_b", "Het_c_c", "Het_z1"},
       6,
       [](const Observation& o) {
         return AllPresent({1, o.x1, o.y, Dummy(o, 'a'), Dummy(o, 'b'), o.z1});
       },
       [](const Observation& o) {
         return AllPresent({1, o.x1, o.y, Dummy(o, 'a'), Dummy(o, 'b'), Dummy(o, 'c'), o.z1});
       }},
      // STD=UNIT keeps the absent level's parameter, at 0.
      {"class c; model y = x1; hetero c / std=unit;",
       {"Het_Intercept", "Het_c_a", "Het_c_b", "Het_c_c"},
       5,
       [](const Observation& o) {
         return AllPresent({1, o.x1, o.y, Dummy(o, 'a'), Dummy(o, 'b'), 0});
       },
       [](const Observation& o) {
         return AllPresent({1, o.x1, o.y, Dummy(o, 'a'), Dummy(o, 'b'), Dummy(o, 'c')});
       }},
      // NOCONST changes the variance model, not the rows.
      {"model y = x1; hetero z1 / noconst;", {"Het_Intercept", "Het_z1"}, 3, one_variable, one_variable},
      // Without the model's intercept the HETERO intercept has a column of
      // its own, never delivered: it is a constant.
      {"model y = x1 / noint; hetero z1;",
       {"Het_Intercept", "Het_z1"},
       3,
       [](const Observation& o) {
         return AllPresent({o.x1, o.y, o.z1});
       },
       [](const Observation& o) {
         return AllPresent({o.x1, o.y, o.z1});
       }},
      // XBETA: the variance follows x'b, the rows have no HETERO part.
      {"model y = x1; hetero xbeta;", {}, 2, plain, plain},
      // The second of two HETERO statements is used.
      {"model y = x1; hetero z2; hetero z1;", {"Het_Intercept", "Het_z1"}, 3, one_variable, one_variable},
  };
}

std::vector<std::vector<double>> ExpectedRows(const std::vector<Observation>& data, int g,
                                              const ExpectedValues& expected) {
  std::vector<std::vector<double>> rows;
  for (const Observation& o : data) {
    if (o.g != g) continue;
    if (auto values = expected(o)) rows.push_back(*values);
  }
  return rows;
}

TEST_F(HeteroRowsThroughHost, HeteroValuesFollowTheResponseInMemoryAndReRead) {
  for (const HeteroCase& c : Cases()) {
    SCOPED_TRACE(c.statements);
    const auto in_memory = Run(std::string("proc kestrel data=h optimizer=nlp; by g; ") + c.statements +
                               " run;");
    const auto re_read = Run(std::string("proc kestrel data=h optimizer=nlp inmemcut=1; by g; ") +
                             c.statements + " run;");
    ASSERT_EQ(in_memory.size(), 2u);
    ASSERT_EQ(re_read.size(), 2u);
    for (int g = 0; g < 2; ++g) {
      SCOPED_TRACE(g + 1);
      EXPECT_EQ(in_memory[g].source, RowSource::Memory);
      EXPECT_EQ(re_read[g].source, RowSource::DataSet);
      EXPECT_EQ(in_memory[g].hetero_names, c.hetero_names);
      EXPECT_EQ(in_memory[g].hetero_variables, static_cast<int>(c.hetero_names.size()));
      EXPECT_EQ(in_memory[g].distinct_columns, c.distinct_columns);
      const auto expected = ExpectedRows(data_, g + 1, g == 0 ? c.group1 : c.group2);
      EXPECT_EQ(in_memory[g].usable_values, expected);
      EXPECT_EQ(re_read[g].usable_values, expected);
      EXPECT_EQ(in_memory[g].counts.Usable(), static_cast<int>(expected.size()));
    }
  }
}

TEST_F(HeteroRowsThroughHost, AMissingHeteroVariableDropsTheRow) {
  // Without the HETERO statement the rows with z2 (group 1) or z1 (group 2)
  // missing are usable; with it they are not.
  const auto plain = Run("proc kestrel data=h optimizer=nlp; by g; model y = x1; run;");
  const auto hetero = Run("proc kestrel data=h optimizer=nlp; by g; model y = x1; hetero z1 z2; run;");
  ASSERT_EQ(plain.size(), 2u);
  ASSERT_EQ(hetero.size(), 2u);
  for (int g = 0; g < 2; ++g) {
    EXPECT_EQ(hetero[g].counts.rows, plain[g].counts.rows);
    EXPECT_EQ(hetero[g].counts.unusable, plain[g].counts.unusable + 1) << g;
  }
  EXPECT_EQ(plain[0].counts.unusable, 1);  // the leading row without response
  EXPECT_EQ(plain[0].counts.leading_unusable, 1);
}

TEST_F(HeteroRowsThroughHost, AHeteroStatementSetAsideLeavesTheRowsAlone) {
  // With autoregressive errors and no GARCH the HETERO statement is ignored
  // (328/211): its variables neither enter the rows nor drop any.
  const auto plain = Run("proc kestrel data=h optimizer=nlp; by g; model y = x1 / nlag=1; run;");
  const auto set_aside = Run(
      "proc kestrel data=h optimizer=nlp; by g; model y = x1 / nlag=1; hetero z1 z2; run;");
  EXPECT_TRUE(Logged(LastStep(), 328, 211));
  ASSERT_EQ(plain.size(), 2u);
  ASSERT_EQ(set_aside.size(), 2u);
  for (int g = 0; g < 2; ++g) {
    EXPECT_EQ(set_aside[g].counts.unusable, plain[g].counts.unusable) << g;
    EXPECT_EQ(set_aside[g].usable_values, plain[g].usable_values) << g;
    EXPECT_EQ(set_aside[g].hetero_status, (std::vector<std::uint8_t>{1, 1, 1})) << g;
  }
}

TEST_F(HeteroRowsThroughHost, EffectsNamedByBothStatementsAreMarked) {
  const auto seen = Run("proc kestrel data=h optimizer=nlp; model y = x1 z1; hetero z1 z2; run;");
  ASSERT_EQ(seen.size(), 1u);
  // The intercept is an effect of both designs too.
  EXPECT_EQ(seen[0].named_by_both, (std::vector<std::string>{"Intercept", "z1"}));
}

TEST_F(HeteroRowsThroughHost, AbsentClassLevelDropsItsHeteroParameterInThatGroupOnly) {
  const auto seen = Run("proc kestrel data=h optimizer=nlp; class c; by g; model y = x1; hetero c z1; run;");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].hetero_status, (std::vector<std::uint8_t>{0, 0, 0, 2, 0}));
  EXPECT_EQ(seen[1].hetero_status, (std::vector<std::uint8_t>{0, 0, 0, 0, 0}));
}

TEST_F(HeteroRowsThroughHost, StatementCountsAndTheSecondHeteroStatement) {
  const auto seen = Run(
      "proc kestrel data=h optimizer=nlp; model y = x1; hetero z2; hetero z1; model y = z1; hetero x1; run;");
  ASSERT_EQ(seen.size(), 2u);  // one group, two models
  for (const GroupSeen& model : seen) {
    EXPECT_EQ(model.model_statements, 2);
    EXPECT_EQ(model.hetero_statements, 3);
  }
  EXPECT_EQ(seen[0].hetero_names, (std::vector<std::string>{"Het_Intercept", "Het_z1"}));
  EXPECT_EQ(seen[1].hetero_names, (std::vector<std::string>{"Het_Intercept", "Het_x1"}));
  EXPECT_TRUE(Logged(LastStep(), 328, 219));
}

// The default optimisation engine (the host's, through the bridge) fits
// HETERO models: every BY group gets its estimates.
TEST_F(HeteroRowsThroughHost, HeteroModelsWithTheDefaultEngineAreFittedInEveryGroup) {
  const auto seen = Run("proc kestrel data=h; by g; model y = x1; hetero z1 z2; run;");
  EXPECT_EQ(seen.size(), 2u);  // the rows are ready in both groups
  const auto& step = LastStep();
  EXPECT_EQ(step.completion, 0);
  int estimate_tables = 0;
  for (const auto& item : step.output->items()) estimate_tables += item.name == "ParameterEstimates" ? 1 : 0;
  EXPECT_EQ(estimate_tables, 2);
  for (const auto& entry : step.log) EXPECT_EQ(entry.text.find("not available yet"), std::string::npos);
}

}  // namespace
}  // namespace kestrel
