// The OUTEST data set's definition: its type and label, and its variables
// in order for the run-level unions the statement pass leaves, built here by
// hand so that every kind of column (variance blocks, HETERO numbering) can
// be checked while the estimations that would fill them are still to come.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "design/variance_parameters.h"
#include "procedure/settings/variance_model_form.h"
#include "tests/outputs/outest_fixture.h"

namespace {

using F = kestrel::ModelFlags;

using outest_test::Definition;
using outest_test::Unions;

class OutestDefinition : public outest_test::OutestFixture {
 protected:
  OutestDefinition() : OutestFixture("outest_definition") {}
};

const std::vector<std::string> kFixed = {"_MODEL_",  "_TYPE_", "_STATUS_", "_DEPVAR_",
                                         "_METHOD_", "_NAME_", "_MSE_",    "_SSE_"};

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
      {"ML", {.flags = {&F::method_ml}}, {"_LIKLHD_", "Intercept"}},
      {"HETERO", {.hetero = 1}, {"_LIKLHD_", "Intercept", "_HET_0"}},
      {"GARCH", {.flags = {&F::garch}, .arch_lags = {1}}, {"_LIKLHD_", "Intercept", "_AH_0", "_AH_1"}},
      {"COVOUT", {.covout = true}, {"_STDERR_", "Intercept"}},
      {"ML COVOUT", {.flags = {&F::method_ml}, .covout = true}, {"_LIKLHD_", "_STDERR_", "Intercept"}},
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
  EXPECT_EQ(Define({.flags = {&F::garch}, .arch_lags = {1}, .hetero = 2}).names,
            Then(kFixed, {"_LIKLHD_", "Intercept", "_AH_0", "_AH_1", "_HET_1", "_HET_2"}));
}

// The whole variance block of a run whose models are QGARCH and TGARCH with
// ARCH-in-mean, t errors and an estimated start-up variance: the AR lags
// first, the second ARCH sets in the order QGARCH then TGARCH, the GARCH
// lags, then the scalars.
TEST_F(OutestDefinition, VarianceBlockOrder) {
  const Definition d = Define(
      {.flags = {&F::garch, &F::qgarch, &F::tgarch, &F::arch_in_mean, &F::student_t, &F::startup_estimated},
       .ar_lags = {1, 4},
       .arch_lags = {1, 3},
       .garch_lags = {2}});
  EXPECT_EQ(d.names,
            Then(kFixed, {"_LIKLHD_", "Intercept", "_A_1", "_A_4", "_AH_0", "_AH_1", "_AH_3", "_AHQ_1",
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
    std::vector<kestrel::ModelFlag> flags;
  };
  for (const Case& c : std::vector<Case>{
           {"GARCH", {&F::garch}},
           {"EGARCH", {&F::garch, &F::egarch}},
           {"PGARCH t", {&F::garch, &F::pgarch, &F::student_t}},
           {"TGARCH in mean", {&F::garch, &F::tgarch, &F::arch_in_mean, &F::startup_estimated}}}) {
    SCOPED_TRACE(c.what);
    kestrel::ModelFlags flags{};
    for (kestrel::ModelFlag f : c.flags) flags.*f = 1;
    const kestrel::VarianceModelForm form = kestrel::VarianceModelFormOf(flags);
    const std::vector<std::int32_t> arch = {1, 2}, garch = {1};
    const auto columns = kestrel::UnionVarianceColumns(form, arch, garch);
    EXPECT_EQ(static_cast<std::int32_t>(columns.size()),
              kestrel::VarianceParameterCount(form, static_cast<std::int32_t>(arch.size()),
                                              static_cast<std::int32_t>(garch.size())));
  }
}

// MERLIN names its columns from the input data set's variables and copies
// the BY variables from it.
TEST_F(OutestDefinition, MerlinNamesFromTheDataSet) {
  const Definition d = Define(
      {.mode = kestrel::ProcedureMode::Merlin, .variables = {3, 2, 4}, .ar_lags = {2}, .by = {1}});
  EXPECT_EQ(d.names, Then(kFixed, {"Intercept", "y", "x", "z", "_A_2", "g"}));
  EXPECT_EQ(d.labels[d.labels.size() - 3], "Estimate of z");
}

// KESTREL without model slots cannot name a list entry: it gets no column,
// and the step goes on.
TEST_F(OutestDefinition, UnnamedEntriesGetNoColumn) {
  EXPECT_EQ(Define({.covout = true, .variables = {7, 8}}).names, Then(kFixed, {"_STDERR_", "Intercept"}));
  // Neither is left out without a word.
  std::string log;
  for (const auto& line : host_.session.steps().back()->log) log += line.text + "\n";
  for (const char* number : {"number 7", "number 8"}) {
    EXPECT_NE(log.find(std::string("no column for model variable ") + number + ": its name cannot be found"),
              std::string::npos)
        << log;
  }
}

}  // namespace
