// Decoding MODEL statements into settings, option bytes and the work-array
// maxima.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "interface/kestrel_options.h"
#include "interface/merlin_options.h"
#include "procedure/model_decode/decode_model_settings.h"
#include "procedure/run_state.h"
#include "procedure/step_features.h"
#include "support/statement_builder.h"
#include "support/test_host.h"

namespace {

using testing_support::StatementBuilder;

// MERLIN counts its regressors from the statement itself, so these tests
// need no design.
kestrel::RunState MerlinRun() {
  // Value initialisation clears the plain fields of the state, so a flag or count that a test
  // finds non-zero after decoding was put there by the decoder. Only the mode is set beforehand.
  kestrel::RunState run{};
  run.mode = kestrel::ProcedureMode::Merlin;
  return run;
}

std::string MethodName(const kestrel::RunState& run) {
  // The name is built from the stored length, without relying on a terminating zero, and its blank
  // padding is then cut: "ML" followed by six blanks compares equal to "ML".
  std::string name(run.method_name.text, run.method_name.length);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

using kestrel::kestrel_options::ModelBit;
using kestrel::kestrel_options::ModelSlot;
using MerlinSlot = kestrel::merlin_options::ModelSlot;
using kestrel::OptionValue;
using kestrel::kestrel_options::ModelDist;
using kestrel::kestrel_options::ModelGarchType;
using kestrel::kestrel_options::ModelKpssKernel;
using kestrel::kestrel_options::ModelMethod;
constexpr int kTypeIntegrated = OptionValue(ModelGarchType::kIntegrated),
              kTypePgarch = OptionValue(ModelGarchType::kPgarch),
              kTypeEgarch = OptionValue(ModelGarchType::kEgarch), kDistT = OptionValue(ModelDist::kT),
              kMethodUls = OptionValue(ModelMethod::kUls), kMethodItyw = OptionValue(ModelMethod::kItyw);
constexpr int kKpssKernelQs = OptionValue(ModelKpssKernel::kQs);

// Two AR lags, the variance intercept, two ARCH terms and one GARCH term make 6 of the 10; the
// PGARCH type and the Student t distribution account for the other 4.
TEST(DecodeModelSettings, PgarchWithStudentTAndTwoLagsHasTenNonRegressionParameters) {
  testing_support::TestHost host;
  kestrel::RunState run = MerlinRun();
  StatementBuilder model("MODEL");
  model.List(MerlinSlot::kVariables, {1, 2})
      .List(ModelSlot::kNlag, {1, 2})
      .List(ModelSlot::kArchQ, {1, 2})
      .List(ModelSlot::kGarchP, {1})
      .Value(ModelSlot::kGarchType, kTypePgarch)
      .Value(ModelSlot::kDist, kDistT);
  kestrel::DecodeModelSettings(run, model.get());
  const kestrel::ModelSettings& m = run.settings;
  // The statement lists two variables, and the intercept, which nothing here suppresses, makes the
  // third regressor.
  EXPECT_EQ(m.regressor_count, 3);
  EXPECT_EQ(m.design_columns, 3);
  EXPECT_EQ(m.total_parameters - m.design_columns, 10);  // L
  // This count is one below the total: 3 design columns and 10 others give 13 in total_parameters
  // but 12 here.
  EXPECT_EQ(m.parameter_count, 3 + 10 - 1);
  // The list {1, 2} has two entries and runs from 1 without a gap, so the order and the largest
  // lag are both 2.
  EXPECT_EQ(m.arch_order, 2);
  EXPECT_EQ(m.garch_order, 1);
  EXPECT_EQ(m.largest_arch_lag, 2);
  EXPECT_EQ(run.flags.garch, 1);
  EXPECT_EQ(run.flags.pgarch, 1);
  EXPECT_EQ(run.flags.student_t, 1);
  // A GARCH model is fitted by maximum likelihood under the name ML; its AR
  // part starts from Yule-Walker.
  EXPECT_EQ(run.method, kestrel::ArMethod::kYuleWalker);
  EXPECT_EQ(MethodName(run), "ML");
}

// The rows fix the order of precedence. LAGDEP and ITER choose the method when METHOD= is absent,
// and a GARCH model overrides METHOD=: ULS gives kYuleWalker and "ML" with an ARCH list, but keeps
// its own code and name without one.
TEST(DecodeModelSettings, MethodCodeAndName) {
  struct Case {
    const char* label;
    int method;  // METHOD=, 0 for none
    bool lagdep, iter, garch;
    kestrel::ArMethod method_used;
    const char* name;
  } cases[] = {
      {"no METHOD, LAGDEP", 0, true, false, false, kestrel::ArMethod::kMaximumLikelihood, "ML"},
      {"ITER without LAGDEP", 0, false, true, false, kestrel::ArMethod::kIteratedYuleWalker, "ITYW"},
      {"no METHOD at all", 0, false, false, false, kestrel::ArMethod::kYuleWalker, "YW"},
      {"GARCH with METHOD=ULS", kMethodUls, false, false, true, kestrel::ArMethod::kYuleWalker, "ML"},
      {"METHOD=ULS", kMethodUls, false, false, false, kestrel::ArMethod::kUnconditionalLeastSquares, "ULS"},
      {"METHOD=ITYW", kMethodItyw, false, false, false, kestrel::ArMethod::kIteratedYuleWalker, "ITYW"},
  };
  testing_support::TestHost host;
  for (const Case& c : cases) {
    // A new state for each row keeps flags and method names decoded for one statement from
    // reaching the next.
    kestrel::RunState run = MerlinRun();
    StatementBuilder model("MODEL");
    // Zero means that the slot is left out altogether, so the decoder meets a statement without
    // METHOD= and not one carrying the value 0.
    if (c.method != 0) model.Value(ModelSlot::kMethod, c.method);
    if (c.lagdep) model.Bit(ModelBit::kLagdep);
    if (c.iter) model.Bit(ModelBit::kIter);
    if (c.garch) model.List(ModelSlot::kArchQ, {1});
    kestrel::DecodeModelSettings(run, model.get());
    EXPECT_EQ(run.method, c.method_used) << c.label;
    EXPECT_EQ(MethodName(run), c.name) << c.label;
    // The stored length stays 8 whatever the name, so "ML", "ULS" and "ITYW" all arrive padded.
    // MethodName hides that padding, which is why the length has a check of its own.
    EXPECT_EQ(run.method_name.length, 8) << c.label;
  }
}

TEST(DecodeModelSettings, ArchTestSubOptions) {
  testing_support::TestHost host;
  {
    kestrel::RunState run = MerlinRun();
    StatementBuilder model("MODEL");
    model.Bit(ModelBit::kArchtest);
    kestrel::DecodeModelSettings(run, model.get());
    EXPECT_EQ(run.flags.archtest, 1);
    // ARCHTEST without a sub-option selects the QLM test alone; the sum of zero on the next line
    // shows that the other choices stay off.
    EXPECT_EQ(run.flags.archtest_qlm, 1);
    EXPECT_EQ(run.flags.archtest_lk + run.flags.archtest_wl + run.flags.archtest_all, 0);
  }
  {
    kestrel::RunState run = MerlinRun();
    StatementBuilder model("MODEL");
    model.Bit(ModelBit::kArchtest).Bit(ModelBit::kArchtestAll);
    kestrel::DecodeModelSettings(run, model.get());
    const kestrel::ModelFlags& f = run.flags;
    // With flags of 0 or 1, a sum of 5 means that all five are raised: the ALL sub-option switches
    // on each single test as well as its own flag.
    EXPECT_EQ(f.archtest + f.archtest_lk + f.archtest_wl + f.archtest_qlm + f.archtest_all, 5);
  }
}

TEST(DecodeModelSettings, KpssBandwidthDefaults) {
  testing_support::TestHost host;
  kestrel::RunState qs = MerlinRun();
  StatementBuilder with_qs("MODEL");
  with_qs.Bit(ModelBit::kKpss).Value(ModelSlot::kKpssKernel, kKpssKernelQs);
  kestrel::DecodeModelSettings(qs, with_qs.get());
  // Naming the QS kernel moves the defaults from method 1 with lag 12, as the plain KPSS request
  // below gets, to method 3 with lag 0.
  EXPECT_EQ(qs.settings.kpss_bandwidth_method, 3);
  EXPECT_EQ(qs.settings.kpss_lag, 0);

  kestrel::RunState nw = MerlinRun();
  StatementBuilder plain("MODEL");
  plain.Bit(ModelBit::kKpss);
  kestrel::DecodeModelSettings(nw, plain.get());
  EXPECT_EQ(nw.settings.kpss_bandwidth_method, 1);
  EXPECT_EQ(nw.settings.kpss_lag, 12);
}

TEST(DecodeModelSettings, DurbinWatsonGodfreyAndSimulationRules) {
  testing_support::TestHost host;
  kestrel::RunState run = MerlinRun();
  StatementBuilder model("MODEL");
  model.Value(ModelSlot::kDw, 4)
      .Bit(ModelBit::kGodfrey)
      .Value(ModelSlot::kNsimul, 1e10)
      .Value(ModelSlot::kSeed, 0);
  kestrel::DecodeModelSettings(run, model.get());
  EXPECT_EQ(run.durbin_watson_order, 4);
  EXPECT_EQ(run.flags.dw_given, 1);
  // GODFREY was given as a bare option without an order, so it takes its order from DW=4.
  EXPECT_EQ(run.settings.godfrey_order, 4);
  // The requested 1e10 does not fit a 32-bit integer; the decoder stores 5000 instead. The zero
  // seed is likewise replaced, by 100.
  EXPECT_EQ(run.settings.simulation_count, 5000);
  EXPECT_EQ(run.settings.simulation_seed, 100);

  kestrel::RunState lagdep = MerlinRun();
  StatementBuilder second("MODEL");
  second.Bit(ModelBit::kLagdep).Value(ModelSlot::kGodfrey, 2);
  kestrel::DecodeModelSettings(lagdep, second.get());
  // LAGDEP leaves the Durbin-Watson order at 0, so the Godfrey order can't come from there:
  // GODFREY=2 supplies it, and the value alone raises the flag without the option bit.
  EXPECT_EQ(lagdep.durbin_watson_order, 0);
  EXPECT_EQ(lagdep.flags.dw_given, 0);
  EXPECT_EQ(lagdep.settings.godfrey_order, 2);
  EXPECT_EQ(lagdep.flags.godfrey, 1);
}

TEST(DecodeModelSettings, EgarchAndIntegratedVarianceCounts) {
  testing_support::TestHost host;
  // EGARCH(1,1): intercept + q + p + exponential term.
  kestrel::RunState egarch = MerlinRun();
  StatementBuilder e("MODEL");
  e.List(ModelSlot::kArchQ, {1}).List(ModelSlot::kGarchP, {1}).Value(ModelSlot::kGarchType, kTypeEgarch);
  kestrel::DecodeModelSettings(egarch, e.get());
  // Subtracting the design columns leaves out the mean part, whose own intercept would otherwise
  // be counted: 1 + 1 + 1 + 1 = 4.
  EXPECT_EQ(egarch.settings.total_parameters - egarch.settings.design_columns, 4);
  // INTEGRATED with the GARCH NOINT option drops the variance intercept.
  kestrel::RunState integrated = MerlinRun();
  StatementBuilder i("MODEL");
  i.List(ModelSlot::kArchQ, {1})
      .List(ModelSlot::kGarchP, {1})
      .Value(ModelSlot::kGarchType, kTypeIntegrated)
      .Bit(ModelBit::kGarchNoint);
  kestrel::DecodeModelSettings(integrated, i.get());
  // Only the ARCH and the GARCH term remain, 1 + 1 = 2; a variance intercept would make it 3.
  EXPECT_EQ(integrated.settings.total_parameters - integrated.settings.design_columns, 2);
  EXPECT_EQ(integrated.flags.no_variance_constant, 1);
}

// Each TYPE= value: the class of its constraints and the type flags it
// raises, as the flags' own descriptions in procedure/model_settings.h state
// them (NONNEGATIVE, STATIONARY and INTEGRATED raise the nonnegative flag
// too; EGARCH starts from a level; NELSONCAO is also what no TYPE= gives).
struct GarchTypeCase {
  const char* name;
  int type;  // TYPE=, 0 for none
  int type_class;
  // Pointers to the flag members expected to be 1. Any type flag missing from this list is
  // expected to be 0, so an empty list is a real expectation, as for NOCONSTRAINT.
  std::vector<kestrel::ModelFlag> flags;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// GarchTypeCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const GarchTypeCase& test_case, std::ostream* out) { *out << test_case.name; }

class DecodeGarchTypeOption : public ::testing::TestWithParam<GarchTypeCase> {};

TEST_P(DecodeGarchTypeOption, SetsTheClassAndExactlyItsFlags) {
  testing_support::TestHost host;
  kestrel::RunState run = MerlinRun();
  StatementBuilder model("MODEL");
  model.List(ModelSlot::kArchQ, {1}).List(ModelSlot::kGarchP, {1});
  if (GetParam().type != 0) model.Value(ModelSlot::kGarchType, GetParam().type);
  kestrel::DecodeModelSettings(run, model.get());
  EXPECT_EQ(run.settings.garch_type_class, GetParam().type_class);
  using F = kestrel::ModelFlags;
  // The check for unexpected flags reaches no further than this table: a new type flag needs a row
  // here, or a type that raises it wrongly would still pass.
  const std::pair<const char*, kestrel::ModelFlag> type_flags[] = {
      {"garch_nonnegative", &F::garch_nonnegative},
      {"stationary", &F::stationary},
      {"integrated", &F::integrated},
      {"qgarch", &F::qgarch},
      {"tgarch", &F::tgarch},
      {"pgarch", &F::pgarch},
      {"egarch", &F::egarch},
      {"egarch_level", &F::egarch_level},
      {"nelson_cao", &F::nelson_cao}};
  for (const auto& [flag_name, flag] : type_flags) {
    const bool expected = std::find(GetParam().flags.begin(), GetParam().flags.end(), flag) !=
                          GetParam().flags.end();
    // The member pointer picks the flag out of this run. For STATIONARY, garch_nonnegative and
    // stationary must read 1 and the other seven 0.
    EXPECT_EQ(run.flags.*flag, expected ? 1 : 0) << flag_name;
  }
}

using F = kestrel::ModelFlags;
// The class alone doesn't identify a type: NONNEGATIVE and INTEGRATED share class 1, and only the
// integrated flag separates them.
INSTANTIATE_TEST_SUITE_P(
    Types, DecodeGarchTypeOption,
    ::testing::Values(
        GarchTypeCase{"None", 0, 0, {&F::nelson_cao}},
        GarchTypeCase{"Nelsoncao", OptionValue(ModelGarchType::kNelsoncao), 0, {&F::nelson_cao}},
        GarchTypeCase{"Noconstraint", OptionValue(ModelGarchType::kNoconstraint), 0, {}},
        GarchTypeCase{"Nonnegative", OptionValue(ModelGarchType::kNonnegative), 1, {&F::garch_nonnegative}},
        GarchTypeCase{"Stationary",
                      OptionValue(ModelGarchType::kStationary),
                      2,
                      {&F::garch_nonnegative, &F::stationary}},
        GarchTypeCase{"Integrated", kTypeIntegrated, 1, {&F::garch_nonnegative, &F::integrated}},
        GarchTypeCase{"Qgarch", OptionValue(ModelGarchType::kQgarch), 0, {&F::qgarch}},
        GarchTypeCase{"Tgarch", OptionValue(ModelGarchType::kTgarch), 0, {&F::tgarch}},
        GarchTypeCase{"Pgarch", kTypePgarch, 0, {&F::pgarch}},
        GarchTypeCase{"Egarch", kTypeEgarch, 0, {&F::egarch, &F::egarch_level}}),
    [](const ::testing::TestParamInfo<GarchTypeCase>& case_info) {
      // GoogleTest puts this text into the test's name, so each case name must be unique and made
      // of letters, digits or underscores, without blanks or signs such as "=".
      return std::string(case_info.param.name);
    });

}  // namespace
