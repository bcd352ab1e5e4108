// Decoding MODEL statements into settings, option bytes and the work-array
// maxima.
#include <gtest/gtest.h>

#include <string>

#include "procedure/run_state.h"
#include "procedure/settings/decode_model_settings.h"
#include "procedure/step_features.h"
#include "support/statement_builder.h"
#include "support/test_host.h"

namespace {

using testing_support::StatementBuilder;

// MERLIN counts its regressors from the statement itself, so these tests
// need no design.
kestrel::RunState MerlinRun() {
  kestrel::RunState run{};
  run.mode = kestrel::ProcedureMode::Merlin;
  return run;
}

std::string MethodName(const kestrel::RunState& run) {
  std::string name(run.method_name.text, run.method_name.length);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

constexpr int kTypePgarch = 9, kTypeEgarch = 10, kDistT = 2, kMethodUls = 2, kMethodItyw = 4;

TEST(DecodeModelSettings, PgarchWithStudentTAndTwoLagsHasTenNonRegressionParameters) {
  testing_support::TestHost host;
  kestrel::RunState run = MerlinRun();
  StatementBuilder model("MODEL");
  model.List(3, {1, 2}).List(1, {1, 2}).List(19, {1, 2}).List(21, {1}).Value(22, kTypePgarch).Value(27, kDistT);
  kestrel::DecodeModelSettings(run, model.get());
  const kestrel::ModelSettings& m = run.settings;
  EXPECT_EQ(m.regressor_count, 3);
  EXPECT_EQ(m.design_columns, 3);
  EXPECT_EQ(m.total_parameters - m.design_columns, 10);  // L
  EXPECT_EQ(m.parameter_count, 3 + 10 - 1);
  EXPECT_EQ(m.arch_order, 2);
  EXPECT_EQ(m.garch_order, 1);
  EXPECT_EQ(m.largest_arch_lag, 2);
  EXPECT_EQ(run.flags[27], 1);
  EXPECT_EQ(run.flags[35], 1);
  EXPECT_EQ(run.flags[40], 1);
  // A GARCH model is fitted by maximum likelihood under the name ML.
  EXPECT_EQ(run.method_code, 1);
  EXPECT_EQ(MethodName(run), "ML");
}

TEST(DecodeModelSettings, MethodCodeAndName) {
  struct Case {
    const char* label;
    int method;  // slot 48, 0 for none
    bool lagdep, iter, garch;
    int code;
    const char* name;
  } cases[] = {
      {"no METHOD, LAGDEP", 0, true, false, false, 3, "ML"},
      {"ITER without LAGDEP", 0, false, true, false, 1, "ITYW"},
      {"no METHOD at all", 0, false, false, false, 1, "YW"},
      {"GARCH with METHOD=ULS", kMethodUls, false, false, true, 1, "ML"},
      {"METHOD=ULS", kMethodUls, false, false, false, 2, "ULS"},
      {"METHOD=ITYW", kMethodItyw, false, false, false, 1, "ITYW"},
  };
  testing_support::TestHost host;
  for (const Case& c : cases) {
    kestrel::RunState run = MerlinRun();
    StatementBuilder model("MODEL");
    if (c.method != 0) model.Value(48, c.method);
    if (c.lagdep) model.Bit(19);
    if (c.iter) model.Bit(3);
    if (c.garch) model.List(19, {1});
    kestrel::DecodeModelSettings(run, model.get());
    EXPECT_EQ(run.method_code, c.code) << c.label;
    EXPECT_EQ(MethodName(run), c.name) << c.label;
    EXPECT_EQ(run.method_name.length, 8) << c.label;
  }
}

TEST(DecodeModelSettings, ArchTestSubOptions) {
  testing_support::TestHost host;
  {
    kestrel::RunState run = MerlinRun();
    StatementBuilder model("MODEL");
    model.Bit(24);
    kestrel::DecodeModelSettings(run, model.get());
    EXPECT_EQ(run.flags[44], 1);
    EXPECT_EQ(run.flags[47], 1);
    EXPECT_EQ(run.flags[45] + run.flags[46] + run.flags[48], 0);
  }
  {
    kestrel::RunState run = MerlinRun();
    StatementBuilder model("MODEL");
    model.Bit(24).Bit(78);
    kestrel::DecodeModelSettings(run, model.get());
    for (int k = 44; k <= 48; ++k) EXPECT_EQ(run.flags[k], 1) << k;
  }
}

TEST(DecodeModelSettings, KpssBandwidthDefaults) {
  testing_support::TestHost host;
  kestrel::RunState qs = MerlinRun();
  StatementBuilder with_qs("MODEL");
  with_qs.Bit(40).Value(41, 1);
  kestrel::DecodeModelSettings(qs, with_qs.get());
  EXPECT_EQ(qs.settings.kpss_bandwidth_method, 3);
  EXPECT_EQ(qs.settings.kpss_lag, 0);

  kestrel::RunState nw = MerlinRun();
  StatementBuilder plain("MODEL");
  plain.Bit(40);
  kestrel::DecodeModelSettings(nw, plain.get());
  EXPECT_EQ(nw.settings.kpss_bandwidth_method, 1);
  EXPECT_EQ(nw.settings.kpss_lag, 12);
}

TEST(DecodeModelSettings, DurbinWatsonGodfreyAndSimulationRules) {
  testing_support::TestHost host;
  kestrel::RunState run = MerlinRun();
  StatementBuilder model("MODEL");
  model.Value(12, 4).Bit(33).Value(31, 1e10).Value(32, 0);
  kestrel::DecodeModelSettings(run, model.get());
  EXPECT_EQ(run.durbin_watson_order, 4);
  EXPECT_EQ(run.flags[16], 1);
  EXPECT_EQ(run.settings.godfrey_order, 4);
  EXPECT_EQ(run.settings.simulation_count, 5000);
  EXPECT_EQ(run.settings.simulation_seed, 100);

  kestrel::RunState lagdep = MerlinRun();
  StatementBuilder second("MODEL");
  second.Bit(19).Value(30, 2);
  kestrel::DecodeModelSettings(lagdep, second.get());
  EXPECT_EQ(lagdep.durbin_watson_order, 0);
  EXPECT_EQ(lagdep.flags[16], 0);
  EXPECT_EQ(lagdep.settings.godfrey_order, 2);
  EXPECT_EQ(lagdep.flags[59], 1);
}

TEST(DecodeModelSettings, EgarchAndIntegratedVarianceCounts) {
  testing_support::TestHost host;
  // EGARCH(1,1): intercept + q + p + exponential term.
  kestrel::RunState egarch = MerlinRun();
  StatementBuilder e("MODEL");
  e.List(19, {1}).List(21, {1}).Value(22, kTypeEgarch);
  kestrel::DecodeModelSettings(egarch, e.get());
  EXPECT_EQ(egarch.settings.total_parameters - egarch.settings.design_columns, 4);
  // INTEGRATED with the GARCH NOINT option drops the variance intercept.
  kestrel::RunState integrated = MerlinRun();
  StatementBuilder i("MODEL");
  i.List(19, {1}).List(21, {1}).Value(22, 4).Bit(22);
  kestrel::DecodeModelSettings(integrated, i.get());
  EXPECT_EQ(integrated.settings.total_parameters - integrated.settings.design_columns, 2);
  EXPECT_EQ(integrated.flags[39], 1);
}

TEST(DecodeModelSettings, OutputWithoutSlotSixLeavesItsMaximum) {
  testing_support::TestHost host;
  kestrel::RunState run = MerlinRun();
  run.sizes[26] = 3;
  StatementBuilder output("OUTPUT");
  kestrel::RaiseWorkArraySizes(run, output.get());
  EXPECT_EQ(run.sizes[26], 3);
  StatementBuilder with_transform("OUTPUT");
  with_transform.List(6, {1, 2, 3, 4, 5});
  kestrel::RaiseWorkArraySizes(run, with_transform.get());
  EXPECT_EQ(run.sizes[26], 5);
}

}  // namespace
