// The PLOTS request: switches set by the PLOTS actions, kept per MODEL.
#include <ostream>
#include <string>

#include "interface/kestrel_options.h"
#include "procedure/settings/option_access.h"
#include "tests/procedure/statements/parse_hooks_support.h"

namespace kestrel::testing {
namespace {

// Parses small programs through the fixture and checks which graphs the resulting plot request
// asks for. Parse sets up request_ with the default flags and runs the PLOTS actions;
// SelectModelPlots then brings the switches of one MODEL, counted from 0, into request_->switches,
// so it has to come before a read of those switches. On turns the flag array into an ascending
// list of the flag numbers that are set, which is why the expected lists must be written in flag
// order.
std::vector<int> On(const PlotSwitches& s) {
  std::vector<int> on;
  for (int f = 0; f < kPlotFlagCount; ++f) {
    if (s.flags[f] != 0) on.push_back(f);
  }
  return on;
}

using namespace plot_flag;
using kestrel_options::ProcSlot;

TEST_F(ParseHooksTest, WithoutPlotsAllButFiveGraphs) {
  ASSERT_EQ(Parse("proc kestrel data=a; model y = x1;"), 0);
  SelectModelPlots(request_, 0);
  EXPECT_EQ(request_->switches.plots_on, 1);
  // Residual, standard residual, Q-Q, white noise and IACF are absent because Parse clears them in
  // the defaults. The 18 flags listed are what remains.
  EXPECT_EQ(On(request_->switches),
            (std::vector<int>{kStudentResidual, kFitPlot, kCooksD, kAllOnly, kResidualHistogram,
                              kResidualHistogramSurface, kResidContour, kResidStack, kResidSurfaceAsSurface,
                              kPredSurfaceAsSurface, kActSurfaceAsSurface, kResidSurfacePlain,
                              kPredSurfacePlain, kActSurfacePlain, kAcf, kPacf, kResidOverlay, kDependency}));
}

TEST_F(ParseHooksTest, OnlyKeepsTheRequestedGraphs) {
  ASSERT_EQ(Parse("proc kestrel data=a plots(only)=(residual acf); model y = x1;"), 0);
  SelectModelPlots(request_, 0);
  // kResidual is off by default and kAcf is on, so ONLY drops the defaults that are not named and
  // still lets in a named graph that the defaults leave out.
  EXPECT_EQ(On(request_->switches), (std::vector<int>{kResidual, kAcf}));
  EXPECT_EQ(request_->switches.only, 1);
}

TEST_F(ParseHooksTest, NoneSwitchesGraphsOffAndLeavesTheFlags) {
  ASSERT_EQ(Parse("proc kestrel data=a plots=none; model y = x1;"), 0);
  SelectModelPlots(request_, 0);
  // NONE clears plots_on but not the flags: kAcf keeps its default 1, so a set flag asks for a
  // graph only while plots_on is 1.
  EXPECT_EQ(request_->switches.plots_on, 0);
  EXPECT_EQ(request_->switches.flags[kAcf], 1);
}

TEST_F(ParseHooksTest, GraphicsOffDrawsTheMessage) {
  ASSERT_EQ(Parse("proc kestrel data=a plots=acf; model y = x1;", false), 0);
  EXPECT_TRUE(Logged(210, 1104));
  // step_switches is read directly here, without a SelectModelPlots call. The parse itself still
  // returns 0, so the message does not end the step.
  EXPECT_EQ(request_->step_switches.plots_on, 0);
}

// With graphics off, a PLOTS option that asks for graphs is told that none
// are drawn; PLOTS=NONE asks for none and is not.
struct GraphicsOffCase {
  // Becomes the suffix of the test's name, so GoogleTest needs it to be unique in the list and
  // free of spaces and punctuation.
  const char* name;
  const char* program;
  // Whether message 210/1104 must be in the log after the parse.
  bool warned;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct; a failure then shows the case's name instead of its raw bytes.
void PrintTo(const GraphicsOffCase& c, std::ostream* os) { *os << c.name; }

class GraphicsOffWarning : public ParseHooksTest, public ::testing::WithParamInterface<GraphicsOffCase> {};

TEST_P(GraphicsOffWarning, OnlyWhenGraphsAreAskedFor) {
  ASSERT_EQ(Parse(GetParam().program, false), 0);
  EXPECT_EQ(Logged(210, 1104), GetParam().warned);
}

// NoPlotsOption stays quiet although the defaults leave graphs switched on: the message depends on
// an option that asks for graphs, not on the flags.
INSTANTIATE_TEST_SUITE_P(
    PlotsOptions, GraphicsOffWarning,
    ::testing::Values(
        GraphicsOffCase{"ProcAcf", "proc kestrel data=a plots=acf; model y = x1;", true},
        GraphicsOffCase{"UnpackedList", "proc kestrel data=a plots(unpack)=(residual fitplot); model y = x1;",
                        true},
        GraphicsOffCase{"ModelAll", "proc kestrel data=a; model y = x1 / plots=all;", true},
        GraphicsOffCase{"ProcNone", "proc kestrel data=a plots=none; model y = x1;", false},
        GraphicsOffCase{"ModelNone", "proc kestrel data=a; model y = x1 / plots=none;", false},
        GraphicsOffCase{"UnpackedNone", "proc kestrel data=a plots(unpack)=none; model y = x1;", false},
        GraphicsOffCase{"NoPlotsOption", "proc kestrel data=a; model y = x1;", false}),
    [](const ::testing::TestParamInfo<GraphicsOffCase>& tested) { return std::string(tested.param.name); });

TEST_F(ParseHooksTest, GlobalSurfaceTurnsSurfaceForms) {
  ASSERT_EQ(Parse("proc kestrel data=a plots(only surface(ncross=20))=predsurface; model y = x1;"), 0);
  const nuv::ParsedStatement& proc = *Records()[0];
  EXPECT_EQ(kestrel::Slot(proc, ProcSlot::kNcross).number, 20);     // NCROSS= has its own slot
  EXPECT_EQ(kestrel::Slot(proc, ProcSlot::kOptimizer).present, 0);  // the engine choice is untouched
  SelectModelPlots(request_, 0);
  // The global SURFACE makes PREDSURFACE set the as-surface flag in place of the plain one. In the
  // next test ACTSURFACE stands without it and sets kActSurfacePlain.
  EXPECT_EQ(request_->switches.flags[kPredSurfaceAsSurface], 1);
  EXPECT_EQ(request_->switches.flags[kPredSurfacePlain], 0);
  EXPECT_EQ(request_->switches.surface, 1);
}

TEST_F(ParseHooksTest, SurfaceGraphsAndPanels) {
  ASSERT_EQ(
      Parse("proc kestrel data=a plots(only unpack)=(fitplot(surface) reshist(surface) resplots actsurface "
            "dependency(outline=off) resstack resover rescon wn qq iacf cooksd studentresidual "
            "standardresidual); model y = x1;"),
      0);
  SelectModelPlots(request_, 0);
  const PlotSwitches& s = request_->switches;
  EXPECT_EQ(s.panel, 0);
  EXPECT_EQ(s.outline, kOutlineOff);
  // The 14 names in the option give 16 flags, so names and flags do not match one to one.
  EXPECT_EQ(On(s), (std::vector<int>{kResidual, kStudentResidual, kStandardResidual, kFitPlot, kCooksD, kQQ,
                                     kResidualHistogram, kWhiteNoise, kResidualHistogramSurface,
                                     kResidContour, kResidStack, kResidSurfacePlain, kActSurfacePlain, kIacf,
                                     kResidOverlay, kDependency}));
}

TEST_F(ParseHooksTest, AllSetsEveryGraph) {
  ASSERT_EQ(Parse("proc kestrel data=a plots(only)=all; model y = x1;"), 0);
  SelectModelPlots(request_, 0);
  EXPECT_EQ(On(request_->switches).size(), static_cast<std::size_t>(kPlotFlagCount));
}

// A PLOTS option on one MODEL changes only that model's graphs.
TEST_F(ParseHooksTest, ModelPlotsAreTheModelsOwn) {
  ASSERT_EQ(
      Parse(
          "proc kestrel data=a plots(only)=acf; model y = x1 / plots=none; model y = x2 / plots(only)=pacf; "
          "model y = x3;"),
      0);
  SelectModelPlots(request_, 0);
  EXPECT_EQ(request_->switches.plots_on, 0);
  SelectModelPlots(request_, 1);
  EXPECT_EQ(request_->switches.plots_on, 1);
  EXPECT_EQ(On(request_->switches), (std::vector<int>{kPacf}));
  // The third MODEL has no PLOTS option and falls back to the PROC statement's ACF, not to the
  // NONE or PACF of the models before it.
  SelectModelPlots(request_, 2);
  EXPECT_EQ(request_->switches.plots_on, 1);
  EXPECT_EQ(On(request_->switches), (std::vector<int>{kAcf}));
}

TEST_F(ParseHooksTest, PlotsActionsHandedOnThroughTheRestrictionSet) {
  ASSERT_EQ(Parse("proc kestrel data=a; model y = x1; restrict a = 0; model y = x2 / plots(only)=qq;"), 0);
  SelectModelPlots(request_, 1);
  // kQQ is off by default, so it can only come from the second MODEL's option, which is parsed
  // after the RESTRICT statement.
  EXPECT_EQ(On(request_->switches), (std::vector<int>{kQQ}));
}

TEST_F(ParseHooksTest, LagStatementActionsChangeNothing) {
  ASSERT_EQ(Parse("proc kestrel data=a; model y = x1; lag x1[1 2-3] / out=l;"), 0);
  SelectModelPlots(request_, 0);
  EXPECT_EQ(request_->switches.only, 0);
  // One flag that starts at 1 and one that starts at 0 are checked, so a wrong clearing of kAcf or
  // a wrong setting of kResidual would both show.
  EXPECT_EQ(request_->switches.flags[kAcf], 1);
  EXPECT_EQ(request_->switches.flags[kResidual], 0);
}

TEST_F(ParseHooksTest, ParseOptionRecordHangsOnTheContext) {
  // CreateParseOptionRecord is not handed the context, yet the record ends up on it, so the
  // context has to be created first.
  context_ = CreateProcedureContext();
  ParseOptionRecord* record = CreateParseOptionRecord(Host()->default_pool, 1);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->value, 1);
  EXPECT_EQ(record->pool, Host()->default_pool);
  EXPECT_EQ(context_->parse_options, record);
  EXPECT_EQ(CreateParseOptionRecord(nullptr, 1), nullptr);
}

}  // namespace
}  // namespace kestrel::testing
