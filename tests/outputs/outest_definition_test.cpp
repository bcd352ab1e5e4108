// The OUTEST data set's definition: its type and label, and its variables
// in order for the run-level unions the statement pass leaves, built here by
// hand so that every kind of column (variance blocks, HETERO numbering) can
// be checked while the estimations that would fill them are still to come.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "estimation/variance_parameters.h"
#include "host/datasets/data_set_api.h"
#include "host/program/program_runner.h"
#include "outputs/outest_definition.h"
#include "procedure/run_state.h"
#include "tests/support/program_fixture.h"

namespace {

// What the statement pass would hand over: the run-level flags and unions.
struct Unions {
  kestrel::ProcedureMode mode = kestrel::ProcedureMode::Kestrel;
  std::vector<int> flags;
  bool covout = false;
  std::vector<std::int32_t> variables;  // MERLIN: input variable numbers
  std::vector<std::int32_t> ar_lags, arch_lags, garch_lags;
  std::int32_t hetero = 0;
  std::vector<std::int32_t> by;  // input variable numbers
};

struct Definition {
  std::vector<std::string> names;
  std::vector<std::string> labels;
  std::string type, label;
  int value_count = 0;
};

class OutestDefinition : public testing_support::ProgramTest {
 protected:
  OutestDefinition() : ProgramTest("outest_definition") {
    std::ofstream(directory_ / "series.csv") << "g,x,y,z\n1,1,2,3\n1,2,3,5\n2,3,7,1\n";
  }

  void Option(const std::string& items) {
    std::string error;
    ASSERT_TRUE(nuvhost::ApplyOptions(host_.session, items, &error)) << error;
  }

  Definition Define(const Unions& u) {
    Definition out;
    const nuvhost::DataSetResult input = nuvhost::OpenInputDataSet("series");
    const nuvhost::DataSetResult outest = nuvhost::CreateOutputDataSet("est");
    EXPECT_TRUE(input.ok() && outest.ok());
    auto run = std::make_unique<kestrel::RunState>();
    run->mode = u.mode;
    run->input = input.handle;
    run->outest = outest.handle;
    for (int f : u.flags) run->flags[f] = 1;
    run->flags.covout = u.covout ? 1 : 0;
    run->pass.outest_variables.values = u.variables;
    run->pass.ar_lags.values = u.ar_lags;
    run->pass.arch_lags.values = u.arch_lags;
    run->pass.garch_lags.values = u.garch_lags;
    run->pass.largest_hetero_parameters = u.hetero;
    run->by_variable_count = static_cast<std::int32_t>(u.by.size());
    run->by_variable_numbers = u.by.data();
    std::vector<double> row(256, 0.0);
    run->output_row = row.data();
    std::vector<std::vector<char>> texts;
    auto buffer = [&texts](std::int16_t capacity) {
      texts.emplace_back(static_cast<std::size_t>(capacity), ' ');
      return kestrel::NameBuffer{capacity, 0, texts.back().data()};
    };
    texts.reserve(8);
    run->outest_rows.dependent_name = buffer(12);
    run->outest_rows.row_type = buffer(8);
    run->outest_rows.model_label = buffer(32);
    run->outest_rows.row_name = buffer(12);
    const kestrel::NameBuffer method = buffer(8);
    run->method_name = kestrel::MethodName{8, 0, method.text};

    const void* writer = kestrel::DefineOutestDataSet(*run);
    EXPECT_NE(writer, nullptr);
    for (int n = 1; n <= nuvhost::VariableCount(outest.handle); ++n) {
      const nuv::VariableAttributes* a = nuvhost::VariableAttributesOf(outest.handle, n);
      out.names.emplace_back(a->name, a->name_length);
      out.labels.emplace_back(a->label != nullptr ? std::string(a->label, a->label_length) : std::string());
    }
    out.type = nuvhost::DataSetType(outest.handle);
    out.label = nuvhost::DataSetLabel(outest.handle);
    if (run->outest_layout != nullptr) out.value_count = run->outest_layout->ValueCount();
    nuvhost::DiscardDataSet(outest.handle);
    nuvhost::DiscardDataSet(input.handle);
    return out;
  }
};

const std::vector<std::string> kFixed = {"_MODEL_", "_TYPE_", "_STATUS_", "_DEPVAR_", "_METHOD_", "_NAME_",
                                         "_MSE_", "_SSE_"};

std::vector<std::string> Then(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST_F(OutestDefinition, TypeLabelAndTheFixedVariablesOfALeastSquaresRun) {
  const Definition d = Define({});
  EXPECT_EQ(d.type, "EST");
  EXPECT_EQ(d.label, "Parameter Estimates and Statistics");
  // No variance part, no HETERO, no ML, no COVOUT: no _LIKLHD_, no _STDERR_.
  EXPECT_EQ(d.names, Then(kFixed, {"Intercept"}));
  ASSERT_EQ(d.labels.size(), d.names.size());
  EXPECT_EQ(d.labels[1], "Type of row");
  EXPECT_EQ(d.labels[8], "Intercept");
}

TEST_F(OutestDefinition, ValidVarNameV6NamesTheInterceptIntercep) {
  Option("validvarname=v6");
  EXPECT_EQ(Define({}).names.back(), "Intercep");
  Option("validvarname=any");
  EXPECT_EQ(Define({}).names.back(), "Intercept");
}

// The log-likelihood column comes with a variance part, HETERO parameters
// or METHOD=ML; _STDERR_ only with COVOUT, right after it.
TEST_F(OutestDefinition, LikelihoodAndStandardErrorColumns) {
  struct Case {
    const char* what;
    Unions unions;
    std::vector<std::string> after_fixed;
  };
  const std::vector<Case> cases = {
      {"ML", {.flags = {6}}, {"_LIKLHD_", "Intercept"}},
      {"HETERO", {.hetero = 1}, {"_LIKLHD_", "Intercept", "_HET_0"}},
      {"GARCH", {.flags = {27}, .arch_lags = {1}}, {"_LIKLHD_", "Intercept", "_AH_0", "_AH_1"}},
      {"COVOUT", {.covout = true}, {"_STDERR_", "Intercept"}},
      {"ML COVOUT", {.flags = {6}, .covout = true}, {"_LIKLHD_", "_STDERR_", "Intercept"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Define(c.unions).names, Then(kFixed, c.after_fixed));
  }
}

// HETERO parameters count from 0 without a GARCH part and from 1 with one
// (whose variance constant is parameter 0).
TEST_F(OutestDefinition, HeteroColumnsAreNumberedFromOneOnlyWithGarch) {
  EXPECT_EQ(Define({.hetero = 2}).names, Then(kFixed, {"_LIKLHD_", "Intercept", "_HET_0", "_HET_1"}));
  EXPECT_EQ(Define({.flags = {27}, .arch_lags = {1}, .hetero = 2}).names,
            Then(kFixed, {"_LIKLHD_", "Intercept", "_AH_0", "_AH_1", "_HET_1", "_HET_2"}));
}

// The whole variance block of a run whose models are QGARCH and TGARCH with
// ARCH-in-mean, t errors and an estimated start-up variance: the AR lags
// first, the second ARCH sets in the order QGARCH then TGARCH, the GARCH
// lags, then the scalars.
TEST_F(OutestDefinition, VarianceBlockOrder) {
  const Definition d = Define({.flags = {27, 33, 34, 37, 40, 67}, .ar_lags = {1, 4}, .arch_lags = {1, 3},
                               .garch_lags = {2}});
  EXPECT_EQ(d.names, Then(kFixed, {"_LIKLHD_", "Intercept", "_A_1", "_A_4", "_AH_0", "_AH_1", "_AH_3", "_AHQ_1",
                                   "_AHQ_3", "_AHT_1", "_AHT_3", "_GH_2", "_DELTA_", "_TDFI_", "_START_"}));
  EXPECT_EQ(d.labels.back(), "Estimate of _START_");
  // Value array: N + A + V + H + 8 with V = 1 + 2 x 3 + 1 + 3 = 11 variance
  // columns.
  EXPECT_EQ(d.value_count, 0 + 2 + 11 + 0 + 8);
}

// A run of one kind of variance model, whose lags are the model's own: the
// block has exactly the model's variance parameters (the shared count).
TEST_F(OutestDefinition, SingleKindBlockHasTheModelsParameterCount) {
  struct Case {
    const char* what;
    std::vector<int> flags;
  };
  for (const Case& c : std::vector<Case>{{"GARCH", {27}},
                                         {"EGARCH", {27, 32}},
                                         {"PGARCH t", {27, 35, 40}},
                                         {"TGARCH in mean", {27, 34, 37, 67}}}) {
    SCOPED_TRACE(c.what);
    kestrel::ModelFlags flags{};
    for (int f : c.flags) flags[f] = 1;
    const std::vector<std::int32_t> arch = {1, 2}, garch = {1};
    const auto columns = kestrel::UnionVarianceColumns(flags, arch, garch);
    EXPECT_EQ(static_cast<std::int32_t>(columns.size()),
              kestrel::VarianceParameterCount(flags, static_cast<std::int32_t>(arch.size()),
                                              static_cast<std::int32_t>(garch.size())));
  }
}

// MERLIN names its columns from the input data set's variables and copies
// the BY variables from it; it has no HETERO columns.
TEST_F(OutestDefinition, MerlinNamesFromTheDataSet) {
  const Definition d = Define({.mode = kestrel::ProcedureMode::Merlin, .variables = {3, 2, 4}, .ar_lags = {2},
                               .hetero = 3, .by = {1}});
  EXPECT_EQ(d.names, Then(kFixed, {"Intercept", "y", "x", "z", "_A_2", "g"}));
  EXPECT_EQ(d.labels[d.labels.size() - 3], "Estimate of z");
}

// KESTREL without model slots cannot name a list entry: it gets no column,
// and the step goes on.
TEST_F(OutestDefinition, UnnamedEntriesGetNoColumn) {
  EXPECT_EQ(Define({.covout = true, .variables = {7, 8}}).names, Then(kFixed, {"_STDERR_", "Intercept"}));
}

}  // namespace
