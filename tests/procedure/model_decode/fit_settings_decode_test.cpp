// The optimiser settings of a likelihood fit, decoded once from the MODEL
// statement: the technique, the update, MAXITER=, CONVERGE= and SINGULAR=
// with their defaults, and the check that names an unusable value; the
// GARCH part's lag lists and STARTUP= beside them.
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "interface/kestrel_options.h"
#include "procedure/model_decode/decode_model_settings.h"
#include "procedure/model_decode/fit_settings_decode.h"
#include "procedure/run_state.h"
#include "procedure/step_features.h"
#include "support/statement_builder.h"
#include "support/test_host.h"

namespace kestrel::fit_settings_decode_test {
namespace {

using kestrel_options::ModelBit;
using kestrel_options::ModelOptmethod;
using kestrel_options::ModelSlot;
using kestrel_options::ModelUpdate;
using testing_support::StatementBuilder;
using variance::GarchTechnique;
using variance::LikelihoodFitSettings;
namespace model_default = kestrel_options::model_default;

// One MODEL statement slot as a case sets it up; written chooses between the builder's Value and
// DefaultValue calls in the test body.
struct SlotValue {
  ModelSlot slot;
  double value;
  bool written;  // the present byte: false for a default the statement pass filled in
};

// A slot that the list leaves out is never touched in the builder, so the decode has to supply
// that setting itself. The name doubles as the test's suffix and must therefore be unique within
// the table.
struct DecodeCase {
  const char* name;
  std::vector<SlotValue> slots;
  bool trust_flag;  // TRUST, GARCH=(TR) or the HETERO statement's TRUST
  LikelihoodFitSettings expected;
};

// GoogleTest finds this overload through the argument's namespace. Without it a failing case would
// be shown as a dump of the struct's raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// Takes the settings in one fixed order, each given flag straight after its value. Bool, int and
// double convert into one another silently, so swapped arguments would still compile.
LikelihoodFitSettings Expected(GarchTechnique technique, optimizer::UpdateKind update, int max_iterations,
                               bool max_iterations_given, double converge, bool converge_given,
                               double singular) {
  LikelihoodFitSettings s;
  s.technique = technique;
  s.update = update;
  s.max_iterations = max_iterations;
  s.max_iterations_given = max_iterations_given;
  s.converge = converge;
  s.converge_given = converge_given;
  s.singular = singular;
  return s;
}

constexpr auto kQn = GarchTechnique::kQuasiNewton;
constexpr auto kTr = GarchTechnique::kTrustRegion;
constexpr auto kBfgs = optimizer::UpdateKind::kBfgs;
constexpr auto kDfp = optimizer::UpdateKind::kDfp;
// Slots hold numbers, so the enumerators are converted to double. The OPTMETHOD= table below uses
// 0 for an option that was not written, which works only while neither of these two values is 0.
constexpr double kTrureg = OptionValue(ModelOptmethod::kTrureg);
constexpr double kQuanew = OptionValue(ModelOptmethod::kQuanew);
const int kMaxiter = model_default::kMaxiter;
const double kConverge = model_default::kConverge;
const double kSingular = model_default::kSingular;

std::vector<DecodeCase> DecodeCases() {
  return {
      {"NothingWrittenTakesTheDefaults",
       {{ModelSlot::kMaxiter, 80, false}, {ModelSlot::kConverge, 0.5, false}},
       false,
       Expected(kQn, kBfgs, kMaxiter, false, 0.5, false, kSingular)},
      {"MaxiterZeroIsALimitOfItsOwn",
       {{ModelSlot::kMaxiter, 0, true}},
       false,
       Expected(kQn, kBfgs, 0, true, kConverge, false, kSingular)},
      {"WrittenValuesStand",
       {{ModelSlot::kMaxiter, 7, true},
        {ModelSlot::kConverge, 1e-6, true},
        {ModelSlot::kSingular, 1e-9, true},
        {ModelSlot::kUpdate, OptionValue(ModelUpdate::kDfp), true}},
       false,
       Expected(kQn, kDfp, 7, true, 1e-6, true, 1e-9)},
      {"ToleranceNotPositiveTakesItsDefault",
       {{ModelSlot::kConverge, 0, true}, {ModelSlot::kSingular, -1, true}},
       false,
       Expected(kQn, kBfgs, kMaxiter, false, kConverge, true, kSingular)},
      {"TrustFlagAsksForTheTrustRegion",
       {},
       true,
       Expected(kTr, kBfgs, kMaxiter, false, kConverge, false, kSingular)},
  };
}

// The instances run under Cases/DecodeFitSettings, apart from the plain TESTs below that use the
// same suite name. Test names must still differ between the two, because both build their class
// names from suite and test name.
class DecodeFitSettings : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeFitSettings, GivesTheRecord) {
  const DecodeCase& c = GetParam();
  StatementBuilder model("MODEL");
  for (const SlotValue& v : c.slots) {
    if (v.written) {
      model.Value(v.slot, v.value);
    } else {
      model.DefaultValue(v.slot, v.value);
    }
  }
  // The flag is passed in directly, with no TRUST bit on the statement, so the technique here can
  // come only from flags.trust.
  ModelFlags flags{};
  flags.trust = c.trust_flag ? 1 : 0;
  const LikelihoodFitSettings s = DecodeLikelihoodFitSettings(*model.get(), flags);
  EXPECT_EQ(s.technique, c.expected.technique);
  EXPECT_EQ(s.update, c.expected.update);
  EXPECT_EQ(s.max_iterations, c.expected.max_iterations);
  EXPECT_EQ(s.max_iterations_given, c.expected.max_iterations_given);
  EXPECT_EQ(s.converge, c.expected.converge);
  EXPECT_EQ(s.converge_given, c.expected.converge_given);
  EXPECT_EQ(s.singular, c.expected.singular);
  // A decoded record also has to pass the usability check, even when the statement held 0 or a
  // negative tolerance, and a limit of 0 iterations counts as usable.
  EXPECT_EQ(variance::UnusableFitSetting(s), "");
}

// The generator turns the case name into the last part of the test name, as in
// Cases/DecodeFitSettings.GivesTheRecord/WrittenValuesStand.
INSTANTIATE_TEST_SUITE_P(Cases, DecodeFitSettings, ::testing::ValuesIn(DecodeCases()),
                         [](const ::testing::TestParamInfo<DecodeCase>& param) { return param.param.name; });

// The model's decode fills the record once, and the run state's MAXITER=
// and CONVERGE= are the record's values (not the statement's raw ones).
TEST(DecodeFitSettings, ModelDecodeFillsTheRunStateFromTheRecord) {
  testing_support::TestHost host;
  RunState run{};
  run.mode = ProcedureMode::Merlin;  // counts its regressors from the statement
  StatementBuilder model("MODEL");
  model.List(ModelSlot::kArchQ, {1})
      .Bit(ModelBit::kTrust)
      .Value(ModelSlot::kMaxiter, 12)
      .Value(ModelSlot::kConverge, 0);
  DecodeModelSettings(run, model.get());
  // Here the trust region is asked for by the statement's own bit, so the decode has to carry it
  // into the flags before it fills the record.
  EXPECT_EQ(run.fit_settings.technique, kTr);
  EXPECT_EQ(run.fit_settings.max_iterations, 12);
  EXPECT_TRUE(run.fit_settings.max_iterations_given);
  EXPECT_EQ(run.fit_settings.converge, kConverge);
  // MAXITER= is 12 in the slot and in the record, so it cannot show which one was copied.
  // CONVERGE= can: the slot holds 0 and the record kConverge.
  EXPECT_EQ(run.max_iterations, 12);
  EXPECT_EQ(run.converge, kConverge);
}

// The GARCH part's shape is decoded with the fit settings: the Q= and P=
// lag lists as the statement holds them and STARTUP=INITONE/INITTWO (any
// other STARTUP= leaves no start-up form).
TEST(DecodeFitSettings, ModelDecodeFillsTheGarchShape) {
  using kestrel_options::ModelStartup;
  using variance::StartupForm;
  // The lists name single lags, not an order to be filled up: {1, 3} stays lags 1 and 3, and {2}
  // stays lag 2 without lag 1. The statement holds them as doubles, the decoded shape as 32-bit
  // integers.
  const struct {
    const char* name;
    std::vector<double> arch;
    std::vector<double> garch;  // empty: no P=
    double startup;             // 0: not written
    std::vector<std::int32_t> arch_lags;
    std::vector<std::int32_t> garch_lags;
    StartupForm form;
  } cases[] = {
      {"ARCH(1)", {1}, {}, 0, {1}, {}, StartupForm::kNone},
      {"GARCH(1,1) INITTWO", {1}, {1}, OptionValue(ModelStartup::kInittwo), {1}, {1}, StartupForm::kInitTwo},
      {"lag lists INITONE",
       {1, 3},
       {2, 4},
       OptionValue(ModelStartup::kInitone),
       {1, 3},
       {2, 4},
       StartupForm::kInitOne},
      {"STARTUP=ESTIMATE", {2}, {1}, OptionValue(ModelStartup::kEstimate), {2}, {1}, StartupForm::kNone},
      {"STARTUP=MSE", {1}, {1}, OptionValue(ModelStartup::kMse), {1}, {1}, StartupForm::kNone},
  };
  testing_support::TestHost host;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh run state for each case keeps the lags and start-up form of one case from passing
    // for the result of the next, as kInitOne would before a case that expects kNone.
    RunState run{};
    run.mode = ProcedureMode::Merlin;
    StatementBuilder model("MODEL");
    model.List(ModelSlot::kArchQ, c.arch);
    // Without P= the slot is left unset instead of being given an empty list, and the decoded
    // GARCH lags must then be empty.
    if (!c.garch.empty()) model.List(ModelSlot::kGarchP, c.garch);
    if (c.startup != 0) model.Value(ModelSlot::kStartup, c.startup);
    DecodeModelSettings(run, model.get());
    EXPECT_EQ(run.garch_shape.arch_lags, c.arch_lags);
    EXPECT_EQ(run.garch_shape.garch_lags, c.garch_lags);
    EXPECT_EQ(run.garch_shape.startup_form, c.form);
  }
}

// OPTMETHOD= replaces the trust-region flag that TRUST or GARCH=(TR) set,
// in the flags and in the record alike.
TEST(DecodeFitSettings, OptmethodNamesTheTechnique) {
  const struct {
    const char* name;
    bool trust;
    double optmethod;  // 0: not written
    GarchTechnique technique;
  } cases[] = {
      {"TRUST alone", true, 0, kTr},
      {"TRUST with OPTMETHOD=QUANEW", true, kQuanew, kQn},
      {"OPTMETHOD=TRUREG alone", false, kTrureg, kTr},
      {"OPTMETHOD=QUANEW alone", false, kQuanew, kQn},
      {"neither", false, 0, kQn},
  };
  testing_support::TestHost host;
  for (const auto& c : cases) {
    RunState run{};
    run.mode = ProcedureMode::Merlin;
    StatementBuilder model("MODEL");
    model.List(ModelSlot::kArchQ, {1});
    if (c.trust) model.Bit(ModelBit::kTrust);
    if (c.optmethod != 0) model.Value(ModelSlot::kOptmethod, c.optmethod);
    DecodeModelSettings(run, model.get());
    // The expected flag is derived from the expected technique, so one column checks both. With
    // TRUST and OPTMETHOD=QUANEW the flag must end at 0 although the bit was set.
    EXPECT_EQ(run.flags.trust, c.technique == kTr ? 1 : 0) << c.name;
    EXPECT_EQ(run.fit_settings.technique, c.technique) << c.name;
  }
}

struct UnusableCase {
  const char* name;
  int max_iterations;
  double converge;
  double singular;
  std::string_view option;  // empty: every value usable
};

void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.name; }

class UnusableFitSettingNames : public ::testing::TestWithParam<UnusableCase> {};

// The record is filled by hand because the decode replaces tolerances that are not positive by
// their defaults, so a CONVERGE= of 0 would never reach the check through it.
TEST_P(UnusableFitSettingNames, TheOption) {
  const UnusableCase& c = GetParam();
  LikelihoodFitSettings s;
  s.max_iterations = c.max_iterations;
  s.converge = c.converge;
  s.singular = c.singular;
  EXPECT_EQ(variance::UnusableFitSetting(s), c.option);
}

// Neither value is caught by a test for converge <= 0: infinity is positive and every ordered
// comparison with NaN is false. The check has to reject them separately.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each failing case spoils one setting only, so the table does not fix which option is named when
// several are unusable. For MAXITER= the boundary lies between 0, which passes, and -1.
INSTANTIATE_TEST_SUITE_P(Cases, UnusableFitSettingNames,
                         ::testing::Values(UnusableCase{"AllUsable", 0, 1e-3, 1e-12, ""},
                                           UnusableCase{"NegativeLimit", -1, 1e-3, 1e-12, "MAXITER="},
                                           UnusableCase{"ZeroConverge", 50, 0.0, 1e-12, "CONVERGE="},
                                           UnusableCase{"MissingConverge", 50, kNaN, 1e-12, "CONVERGE="},
                                           UnusableCase{"InfiniteConverge", 50, kInf, 1e-12, "CONVERGE="},
                                           UnusableCase{"NegativeSingular", 50, 1e-3, -1e-12, "SINGULAR="}),
                         [](const ::testing::TestParamInfo<UnusableCase>& param) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so the cases here cannot have spaces as those in the
                           // loop-driven tables above do.
                           return param.param.name;
                         });

}  // namespace
}  // namespace kestrel::fit_settings_decode_test
