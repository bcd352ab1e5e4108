// The series test engine's checks: options clipped against the number of
// observations with their numbered messages, refusals, the result slots
// cleared for everything a kind can write, and the work arrays gone after
// the call.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "diagnostics/series_test_procedure.h"
#include "diagnostics/series_test_request.h"
#include "tests/diagnostics/regression_test_data.h"
#include "tests/support/test_host.h"

namespace kestrel::diagnostics_test {
namespace {

namespace status = series_test_status;

// One clipping case: a request of `kind` over n rows with k regressors, the
// option set by `prepare`, and what the engine must leave.
struct ClipCase {
  // The instantiation's name generator turns this into the test's name. GoogleTest accepts only
  // letters, digits and underscores there, and no two cases of the suite may share a name.
  const char* name;
  SeriesTestKind kind;
  // For the Chow kind the variant changes which breaks are allowed. With n = 20 and k = 3, variant
  // 1 moves a break at 3 to the middle, while variant 2 keeps one as early as 2 and moves 21,
  // which lies beyond the last row.
  std::int32_t variant;
  std::int32_t n;
  // Together with n this sets the Chow bounds of variant 1: the break must be above k and at most
  // n - k + 1. For n = 20 and k = 3, break 18 stays, while 3 and 19 both become 20 / 2 = 10.
  std::int32_t k;
  // Options: a single lag or break point (no list when `list` is empty).
  std::int32_t single = 0;
  // When this is filled, the body hands the engine a copy and leaves `single` at its default. Chow
  // lists are sorted, stripped of repeats and cut to the sample. If nothing is left, as with {2,
  // 39, 45} for n = 40 and k = 3, the list becomes the single middle break 20.
  std::vector<std::int32_t> list;
  // Godfrey orders are capped at a fifth of the rows, so 10 over 30 rows becomes 6, and zero is
  // raised to 1. RESET orders fall when n is too small: with k = 4, order 3 stays at n = 7, but at
  // n = 6 it drops to 1, the first value with k + order below n.
  std::int32_t order = 0;                    // Godfrey order, RESET order
  // This can be smaller than n, and the lag limits then follow it rather than n. The augmented
  // Dickey-Fuller list {2, 60, 70} has n = 60 but 50 rows used, so 60 is dropped as well as 70 and
  // message 512 carries 50.
  std::int32_t rows_used = 0;                // kinds 10 and 18
  ErsVariant ers_switch = ErsVariant::kErs;  // kind 19
  std::int32_t bandwidth = 0;                // kind 10
  // A level the engine does not know is replaced by 0.05 with message 503, as for 0.025. One that
  // differs from 0.05 only by rounding is kept exactly as given.
  double alpha = 0;                          // kinds 6 and 7
  // Expected.
  std::int32_t status = 0;
  // The messages are expected in this order and number, so leaving the field empty asserts that
  // the engine stays silent. An empty second member means the integer argument is not checked, not
  // that the message has none.
  std::vector<std::pair<int, std::optional<int>>> messages;  // number and int argument
  // An empty optional skips the check, which keeps it apart from an expected zero. The
  // Dickey-Fuller case with lag 0 needs that difference, since it asserts that the zero survives.
  // The optionals below work the same way.
  std::optional<std::int32_t> single_after;
  // An empty vector means the list is not checked, so a case cannot use this field to assert that
  // the engine leaves no lags at all.
  std::vector<std::int32_t> list_after;
  // The body reads this from a different result for each kind: the RESET powers, the Godfrey
  // order, or the largest lag for every other kind. A case of a kind outside those groups should
  // leave it empty.
  std::optional<std::int32_t> order_after;
  std::optional<double> alpha_after;
  // This counts values, not lags. One Phillips-Perron lag gives 2, one Dickey-Fuller lag gives 3
  // and the Ng-Perron tests give 6, while three Chow breaks give 3.
  std::optional<std::int32_t> result_count_after;
  // The name of the test that a message's text argument gives, if any.
  std::optional<std::string> named_test;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ClipCase. Without it a failing case would be printed as raw bytes instead of by name.
void PrintTo(const ClipCase& c, std::ostream* out) { *out << c.name; }

// The largest count a case expects is 6, so none of them is refused for lack of room. A new case
// that writes more than 12 values would come back with the result space status instead of the one
// it tests.
constexpr std::int32_t kResultSpace = 12;

class EngineClipping : public ::testing::TestWithParam<ClipCase> {};

// The body fills the options of every kind from one case, runs the engine once, then compares only
// what the case states. Adding a case therefore needs no new code unless it uses an option or a
// result not yet mapped here.
TEST_P(EngineClipping, ClipsTheOptionAndSaysSo) {
  const ClipCase& c = GetParam();
  // The unit-root kinds take their p-values from host extensions.
  testing_support::TestHost host;
  ModelRows rows = MakeModelRows({.n = c.n, .k = c.k});
  RecordedRequest r(c.kind, rows);
  // The engine writes its replacements and results into the request, so the checks below must read
  // through a reference to the recorder's own request. A copy would still show the values as
  // asked.
  SeriesTestRequest& q = r.request;
  // The parameter is const and shared, while the engine rewrites the list in place. This copy
  // gives it storage to change, and the checks at the end read the result from here, so it must
  // outlive the call.
  std::vector<std::int32_t> list = c.list;
  std::vector<double> statistics(kResultSpace), pvalues(kResultSpace), df1(kResultSpace), df2(kResultSpace);
  // Room for the widest per-row record (kind 6: five doubles).
  std::vector<double> output(static_cast<std::size_t>(c.n) * 5);
  q.variant = c.variant;
  // This is set for list cases too, where it is 0. The flag and count set below are what tell the
  // engine to use the list.
  q.lag = c.single;
  if (!list.empty()) {
    q.lag_list_given = 1;
    q.lag_count = static_cast<std::int32_t>(list.size());
    q.lags = list;
  }
  // One number feeds both the Godfrey and the RESET options, because a case runs a single kind and
  // its checks look only at that kind's result.
  q.godfrey.order = c.order;
  q.reset.order = c.order;
  q.unit_root.observations = c.rows_used;
  q.unit_root.ers_switch = c.ers_switch;
  q.unit_root.bandwidth_lag = c.bandwidth;
  q.residual_output.alpha = c.alpha;
  q.residual_output.output_series = output;
  // The capacity must match the length of the four arrays attached below it. The engine is told
  // the room through this number, so raising it without growing the vectors would let writes run
  // past their ends.
  q.result_capacity = kResultSpace;
  q.statistics = statistics;
  q.pvalues = pvalues;
  q.extra1 = df1;
  q.extra2 = df2;

  EXPECT_EQ(RunSeriesTest(q), c.status);
  // This has to stop the test on a mismatch, because the loop indexes the recorded messages by the
  // expected count. It also catches messages that were not expected, such as a warning for a
  // Phillips-Perron lag of zero, which is replaced silently.
  ASSERT_EQ(r.Messages().size(), c.messages.size());
  for (std::size_t i = 0; i < c.messages.size(); ++i) {
    EXPECT_EQ(r.Messages()[i].group, 328);
    EXPECT_EQ(r.Messages()[i].number, c.messages[i].first);
    // The int argument is the message's last (a name of the test may come
    // before it).
    if (c.messages[i].second) {
      // With no arguments, the index argument_count - 1 below would fall outside the array, so the
      // test stops here. If the last argument is not an int, std::get throws and the case fails as
      // well.
      ASSERT_GE(r.Messages()[i].argument_count, 1u);
      EXPECT_EQ(std::get<int>(r.Messages()[i].arguments[r.Messages()[i].argument_count - 1]),
                *c.messages[i].second);
    }
    // The name is looked for in every message of the case, as its first argument. A case with
    // several messages can use this field only if each of them starts with the same test name.
    if (c.named_test) {
      ASSERT_GE(r.Messages()[i].argument_count, 1u);
      const MessageText name = std::get<MessageText>(r.Messages()[i].arguments[0]);
      // The string is built from the pointer and the length, so the comparison does not depend on
      // the text ending in a null character.
      EXPECT_EQ(std::string(name.text, static_cast<std::size_t>(name.length)), *c.named_test);
    }
  }
  if (c.single_after) {
    EXPECT_EQ(q.lag, *c.single_after);
  }
  if (!c.list_after.empty()) {
    // A shortened list shows in lag_count, while the vector keeps its size. {12, 5, 12, 30} comes
    // back with a count of 3 and 5, 12, 30 in front; what remains behind the count is not checked.
    ASSERT_EQ(q.lag_count, static_cast<std::int32_t>(c.list_after.size()));
    for (std::size_t i = 0; i < c.list_after.size(); ++i) EXPECT_EQ(list[i], c.list_after[i]) << i;
  }
  if (c.order_after) {
    const std::int32_t order_after = c.kind == SeriesTestKind::kReset     ? q.reset_result.powers
                                     : c.kind == SeriesTestKind::kGodfrey ? q.godfrey_result.order
                                                                          : q.unit_root_result.largest_lag;
    EXPECT_EQ(order_after, *c.order_after);
  }
  // The order the engine ran comes back in the results; the caller's stays
  // as asked, so that a request used again asks for the same order.
  if (c.kind == SeriesTestKind::kGodfrey) {
    EXPECT_EQ(q.godfrey.order, c.order);
  }
  if (c.kind == SeriesTestKind::kReset) {
    EXPECT_EQ(q.reset.order, c.order);
  }
  if (c.alpha_after) {
    // This tolerates only a few units in the last place. It therefore tells 0.0500000000001 from
    // 0.05, and the case of a level within rounding would fail if the engine snapped the value to
    // five percent.
    EXPECT_DOUBLE_EQ(q.residual_output.alpha, *c.alpha_after);
  }
  if (c.result_count_after) {
    EXPECT_EQ(q.result_count, *c.result_count_after);
  }
}

using K = SeriesTestKind;

// Most of the cases come in pairs around a limit, one value just kept and one just replaced, so a
// changed comparison shows up as one failing case. Phillips-Perron lag 40 exceeds a fifth of 100
// rows and becomes 2. For Ng-Perron over 9 rows the replacement is 9 / 2 - 2 = 2 in whole numbers:
// a lag of -1 turns into it silently, a lag of 5 with message 502.
INSTANTIATE_TEST_SUITE_P(
    Options, EngineClipping,
    ::testing::Values(ClipCase{.name = "ChowBreakAtTheLowerBoundMovesToTheMiddle",
                               .kind = K::kChow,
                               .variant = 1,
                               .n = 20,
                               .k = 3,
                               .single = 3,
                               .messages = {{501, 10}},
                               .single_after = 10},
                      ClipCase{.name = "ChowBreakAboveNMinusKPlus1MovesToTheMiddle",
                               .kind = K::kChow,
                               .variant = 1,
                               .n = 20,
                               .k = 3,
                               .single = 19,
                               .messages = {{501, 10}},
                               .single_after = 10},
                      ClipCase{.name = "ChowBreakInsideIsKept",
                               .kind = K::kChow,
                               .variant = 1,
                               .n = 20,
                               .k = 3,
                               .single = 18,
                               .single_after = 18},
                      ClipCase{.name = "PredictiveChowEarlyBreakWithEnoughRowsAfterIsKept",
                               .kind = K::kChow,
                               .variant = 2,
                               .n = 20,
                               .k = 3,
                               .single = 2,
                               .single_after = 2},
                      ClipCase{.name = "PredictiveChowBreakAboveNMovesToTheMiddle",
                               .kind = K::kChow,
                               .variant = 2,
                               .n = 20,
                               .k = 3,
                               .single = 21,
                               .messages = {{501, 10}},
                               .single_after = 10},
                      ClipCase{.name = "ChowListIsSortedAndLosesItsRepeat",
                               .kind = K::kChow,
                               .variant = 1,
                               .n = 40,
                               .k = 3,
                               .list = {12, 5, 12, 30},
                               .messages = {{513, std::nullopt}},
                               .list_after = {5, 12, 30},
                               .result_count_after = 3},
                      ClipCase{.name = "ChowListOutsideTheSampleBecomesTheMiddle",
                               .kind = K::kChow,
                               .variant = 1,
                               .n = 40,
                               .k = 3,
                               .list = {2, 39, 45},
                               .messages = {{513, std::nullopt}, {501, 20}},
                               .list_after = {20}},
                      ClipCase{.name = "ChowListOfOneBreakBelowOneBecomesTheMiddle",
                               .kind = K::kChow,
                               .variant = 1,
                               .n = 40,
                               .k = 3,
                               .list = {0},
                               .messages = {{513, std::nullopt}, {501, 20}},
                               .list_after = {20}},
                      ClipCase{.name = "GodfreyOrderAboveAFifthOfTheRowsIsReduced",
                               .kind = K::kGodfrey,
                               .variant = 1,
                               .n = 30,
                               .k = 2,
                               .order = 10,
                               .messages = {{504, 6}},
                               .order_after = 6,
                               .result_count_after = 6},
                      ClipCase{.name = "GodfreyOrderZeroBecomesOne",
                               .kind = K::kGodfrey,
                               .variant = 1,
                               .n = 30,
                               .k = 2,
                               .order = 0,
                               .order_after = 1},
                      ClipCase{.name = "GodfreyWithMoreColumnsThanRowsIsRefused",
                               .kind = K::kGodfrey,
                               .variant = 1,
                               .n = 6,
                               .k = 6,
                               .order = 1,
                               .status = status::kNoRows,
                               .messages = {{505, 7}}},
                      ClipCase{.name = "ResetWithTooFewRowsIsRefused",
                               .kind = K::kReset,
                               .variant = 0,
                               .n = 5,
                               .k = 4,
                               .order = 3,
                               .status = status::kNoRows,
                               .messages = {{506, 4}}},
                      ClipCase{.name = "ResetOrderStaysWhenNEqualsKPlusP",
                               .kind = K::kReset,
                               .variant = 0,
                               .n = 7,
                               .k = 4,
                               .order = 3,
                               .order_after = 3,
                               .result_count_after = 3},
                      ClipCase{.name = "ResetOrderFallsUntilKPlusPIsBelowN",
                               .kind = K::kReset,
                               .variant = 0,
                               .n = 6,
                               .k = 4,
                               .order = 3,
                               .order_after = 1,
                               .result_count_after = 1},
                      ClipCase{.name = "PhillipsPerronLagAboveAFifthBecomesTheDefault",
                               .kind = K::kPhillipsPerron,
                               .variant = 1,
                               .n = 100,
                               .k = 1,
                               .single = 40,
                               .status = status::kSuccess,
                               .messages = {{502, 2}},
                               .single_after = 2,
                               .order_after = 2,
                               .result_count_after = 2,
                               .named_test = "Phillips-Perron test"},
                      ClipCase{.name = "PhillipsPerronLagZeroBecomesTheDefaultSilently",
                               .kind = K::kPhillipsPerron,
                               .variant = 1,
                               .n = 100,
                               .k = 1,
                               .single = 0,
                               .status = status::kSuccess,
                               .single_after = 2},
                      ClipCase{.name = "AdfListKeepsTheLagsUpToTheRows",
                               .kind = K::kAugmentedDickeyFuller,
                               .variant = 1,
                               .n = 60,
                               .k = 1,
                               .list = {2, 60, 70},
                               .rows_used = 50,
                               .status = status::kSuccess,
                               .messages = {{512, 50}},
                               .list_after = {2},
                               .order_after = 2,
                               .result_count_after = 3},
                      ClipCase{.name = "AdfSingleLagZeroStays",
                               .kind = K::kAugmentedDickeyFuller,
                               .variant = 1,
                               .n = 60,
                               .k = 1,
                               .single = 0,
                               .rows_used = 50,
                               .status = status::kSuccess,
                               .single_after = 0,
                               .order_after = 1},
                      ClipCase{.name = "ErsWithNineRowsIsNotComputable",
                               .kind = K::kErs,
                               .variant = 0,
                               .n = 9,
                               .k = 1,
                               .single = 2,
                               .status = status::kNotComputable},
                      ClipCase{.name = "NgPerronNegativeLagBecomesHalfTheRowsLessTwo",
                               .kind = K::kErs,
                               .variant = 0,
                               .n = 9,
                               .k = 1,
                               .single = -1,
                               .ers_switch = ErsVariant::kNgPerron,
                               // The statistics are computed; qzdist covers only the cases 1 and 2 (9).
                               .status = status::kNotComputable,
                               .single_after = 2,
                               .result_count_after = 6},
                      ClipCase{.name = "NgPerronLagAboveHalfTheRowsLessTwoIsReplacedAndNamed",
                               .kind = K::kErs,
                               .variant = 0,
                               .n = 9,
                               .k = 1,
                               .single = 5,
                               .ers_switch = ErsVariant::kNgPerron,
                               .status = status::kNotComputable,
                               .messages = {{502, 2}},
                               .single_after = 2,
                               .result_count_after = 6,
                               .named_test = "Ng-Perron tests"},
                      ClipCase{.name = "CusumLevelOffTheTableBecomesFivePercent",
                               .kind = K::kRecursiveResiduals,
                               .variant = 1,
                               .n = 20,
                               .k = 2,
                               .alpha = 0.025,
                               .status = status::kSuccess,
                               .messages = {{503, std::nullopt}},
                               .alpha_after = 0.05},
                      ClipCase{.name = "CusumLevelWithinRoundingOfFivePercentIsKept",
                               .kind = K::kCusumOfSquares,
                               .variant = 1,
                               .n = 20,
                               .k = 2,
                               .alpha = 0.0500000000001,
                               .status = status::kSuccess,
                               .alpha_after = 0.0500000000001},
                      ClipCase{.name = "KpssWithTwoRowsIsRefused",
                               .kind = K::kKpss,
                               .variant = 1,
                               .n = 20,
                               .k = 1,
                               .rows_used = 2,
                               .status = status::kNoRows,
                               .messages = {{5061, std::nullopt}}},
                      // The replacement is trunc(12 (20/100)^(1/4)) = trunc(8.02) = 8; the
                      // message's text reads the test's name before the lag.
                      ClipCase{.name = "KpssBandwidthBeyondTheRowsIsReplacedAndNamed",
                               .kind = K::kKpss,
                               .variant = 1,
                               .n = 20,
                               .k = 1,
                               .rows_used = 20,
                               .bandwidth = 50,
                               .status = status::kSuccess,
                               .messages = {{502, 8}},
                               .named_test = "KPSS test"}),
    [](const ::testing::TestParamInfo<ClipCase>& case_info) { return std::string(case_info.param.name); });

// ---- refusals and result slots -----------------------------------------------

TEST(SeriesTestEngine, TwoResponsesAreRefusedAfterTheSlotsAreCleared) {
  ModelRows rows = MakeModelRows({.n = 20, .k = 2});
  RecordedRequest r(SeriesTestKind::kJarqueBera, rows);
  r.request.response_count = 2;
  // A number is planted first so that the missing value found after the call can only come from
  // the engine's clearing, which must happen before the refusal.
  r.request.statistic = 3.0;
  EXPECT_EQ(RunSeriesTest(r.request), status::kNotComputable);
  EXPECT_TRUE(std::isnan(r.request.statistic));
  // The refusal is told by the status alone. A caller that only watches the messages would not
  // notice it.
  EXPECT_TRUE(r.Messages().empty());
}

TEST(SeriesTestEngine, RowsInMemoryWithoutABufferAreRefused) {
  ModelRows rows = MakeModelRows({.n = 20, .k = 2});
  RecordedRequest r(SeriesTestKind::kChow, rows);
  // The request still says its rows are in memory, but the buffer is now empty. The second request
  // below is the opposite case: it has the buffer but says the rows are elsewhere, and no other
  // source is set up here. Both end in the same status.
  r.request.row_buffer = {};
  EXPECT_EQ(RunSeriesTest(r.request), status::kNoRows);
  RecordedRequest file(SeriesTestKind::kChow, rows);
  file.request.rows_in_memory = false;
  EXPECT_EQ(RunSeriesTest(file.request), status::kNoRows);
}

TEST(SeriesTestEngine, ResultSpaceSmallerThanTheCountIsRefused) {
  ModelRows rows = MakeModelRows({.n = 40, .k = 2});
  std::vector<double> statistics(2), pvalues(2);
  RecordedRequest r(SeriesTestKind::kGodfrey, rows);
  // Order 4 is within a fifth of the 40 rows, so it is not reduced and needs four slots. With room
  // for two the engine refuses the request rather than writing a part of the results.
  r.request.godfrey.order = 4;
  r.request.result_capacity = 2;
  r.request.statistics = statistics;
  r.request.pvalues = pvalues;
  EXPECT_EQ(RunSeriesTest(r.request), status::kNoResultSpace);
}

TEST(SeriesTestEngine, KindsWithNothingToRunLeaveStatusZero) {
  ModelRows rows = MakeModelRows({.n = 20, .k = 2});
  for (const auto kind : {SeriesTestKind::kNone, SeriesTestKind::kNoTest, static_cast<SeriesTestKind>(21)}) {
    RecordedRequest r(kind, rows);
    r.request.statistic = 1.0;
    EXPECT_EQ(RunSeriesTest(r.request), status::kSuccess) << static_cast<int>(kind);
    // Success here means only that nothing failed. The slot is still cleared, so a caller cannot
    // take a number left from an earlier run for the result of this one.
    EXPECT_TRUE(std::isnan(r.request.statistic));
  }
}

// The independence kinds as the kind list names them: ARCH Q and LM,
// Lee-King, Wong-Li, BDS, rank von Neumann, runs and turning points (11 to
// 17), and no other kind from 0 to the last.
TEST(SeriesTestEngine, TheIndependenceKindsAreElevenToSeventeen) {
  for (std::int32_t code = 0; code <= kLastSeriesTestKind; ++code) {
    EXPECT_EQ(IsIndependenceKind(static_cast<SeriesTestKind>(code)), code >= 11 && code <= 17) << code;
  }
}

// Each kind that runs a test has one procedure of its own, registered under
// its code; kinds 0, 9 and the numbers past the last run nothing. The kinds
// that read the model's rows are those with a work regression or a
// unit-root regression: not the independence tests (the caller's series)
// nor the exact Durbin-Watson test (its own rows).
TEST(SeriesTestEngine, EveryKindThatRunsATestHasOneProcedureOfItsOwn) {
  for (std::int32_t code = 0; code <= kLastSeriesTestKind + 1; ++code) {
    SCOPED_TRACE(code);
    const auto kind = static_cast<SeriesTestKind>(code);
    // The lookup returns a reference for any code tried here, including the one past the last. A
    // kind with nothing to run is recognised by its null `run`, which callers must test before
    // calling it.
    const SeriesTestProcedure& procedure = SeriesTestProcedureOf(kind);
    const bool runs = code >= 1 && code <= kLastSeriesTestKind && kind != SeriesTestKind::kNoTest;
    EXPECT_EQ(procedure.run != nullptr, runs);
    // For a kind with nothing to run only the null `run` is promised, so its other fields are not
    // compared.
    if (!runs) continue;
    EXPECT_EQ(procedure.kind, kind);
    const bool own_rows = IsIndependenceKind(kind) || kind == SeriesTestKind::kExactDurbinWatson;
    EXPECT_EQ(procedure.reads_model_rows, !own_rows);
  }
  std::set<SeriesTestKind> kinds;
  for (const SeriesTestProcedure* procedure : RegisteredSeriesTests()) kinds.insert(procedure->kind);
  // The set drops repeats, so equal sizes prove that no kind is registered twice. The next check
  // fixes the total: the codes from 1 to the last, less the one for kNoTest.
  EXPECT_EQ(kinds.size(), RegisteredSeriesTests().size());
  EXPECT_EQ(kinds.size(), static_cast<std::size_t>(kLastSeriesTestKind - 1));
}

TEST(SeriesTestEngine, AMissingOrZeroToleranceBecomesTheDefaultAndStays) {
  ModelRows rows = MakeModelRows({.n = 30, .k = 2});
  // NaN needs its own case because every ordered comparison with it is false, so a plain test for
  // values at or below zero would let it through.
  for (const double given : {0.0, std::numeric_limits<double>::quiet_NaN(), -1.0}) {
    RecordedRequest r(SeriesTestKind::kJarqueBera, rows);
    r.request.tolerance = given;
    ASSERT_EQ(RunSeriesTest(r.request), status::kSuccess);
    // The comparison is exact, and it reads the request rather than a result. The default is
    // written back, so a second run with the same request starts from it.
    EXPECT_EQ(r.request.tolerance, 1.1368683772161608e-13);
  }
}

TEST(SeriesTestEngine, WorkArraysAreGoneAfterTheCall) {
  ModelRows rows = MakeModelRows({.n = 30, .k = 2});
  RecordedRequest r(SeriesTestKind::kReset, rows);
  r.request.reset.order = 1;
  ASSERT_EQ(RunSeriesTest(r.request), status::kSuccess);
  EXPECT_TRUE(r.request.work_matrix.empty());
  EXPECT_TRUE(r.request.work_row.empty());
  EXPECT_TRUE(r.request.work_vector.empty());
  EXPECT_TRUE(r.request.test_work.empty());
  EXPECT_TRUE(r.request.work_flags.empty());
  // The dimension outlives the arrays it described: one more than the two regressors and the one
  // RESET power. It must not be used as a sign that the work arrays can still be read.
  EXPECT_EQ(r.request.work_dim, 1 + 2 + 1);
}

// A request reused for a test that fails shows no number of the earlier one,
// even when the caller asks to clear fewer slots than the test can write.
TEST(SeriesTestEngine, AFailedTestLeavesNoStaleNumbersOfAnEarlierOne) {
  ModelRows rows = MakeModelRows({.n = 60, .k = 2, .ar = 0.5});
  std::vector<double> statistics(6), pvalues(6);
  // The request reads the storage of `rows` and does not copy it. That is why changing rows.flat
  // further down is enough to give the second run other data, and why `rows` has to outlive the
  // request.
  RecordedRequest r(SeriesTestKind::kGodfrey, rows);
  r.request.godfrey.order = 3;
  r.request.result_capacity = 6;
  r.request.statistics = statistics;
  r.request.pvalues = pvalues;
  ASSERT_EQ(RunSeriesTest(r.request), status::kSuccess);
  // This proves that the last of the three slots really held a number. Without it the check for
  // missing values after the failed run could pass on slots that were never written.
  ASSERT_FALSE(std::isnan(statistics[2]));
  // The same request on rows the model fits exactly: the base fit fails.
  for (std::size_t i = 0; i < 60; ++i) rows.flat[i * 3 + 2] = 2.0 * rows.flat[i * 3 + 1];
  // The loop above works on rows of three values with the response last. Setting it to twice the
  // second regressor leaves no residual for the base fit, so the run fails before it can write any
  // order.
  r.request.godfrey.order = 3;
  // The caller understates the count on purpose. If the engine cleared only that one slot, the
  // second and third would keep the numbers of the first run; it has to go by the three values
  // that order 3 writes.
  r.request.result_count = 1;
  EXPECT_EQ(RunSeriesTest(r.request), status::kNotComputable);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::isnan(statistics[i])) << i;
    EXPECT_TRUE(std::isnan(pvalues[i])) << i;
  }
}

// The augmented Dickey-Fuller test writes three values per lag and the
// Ng-Perron tests six: room for two per lag is not enough, and every slot
// they can write starts missing.
TEST(SeriesTestEngine, UnitRootKindsNeedRoomForEveryValueTheyWrite) {
  testing_support::TestHost host;
  ModelRows rows = MakeModelRows({.n = 60, .k = 1});
  // A constant response: the tests run and refuse the series (status 9),
  // so every slot they could write shows as the engine left it.
  for (std::size_t i = 1; i < rows.flat.size(); i += 2) rows.flat[i] = 1.0;
  std::vector<std::int32_t> lags = {1, 2};
  // Both arrays are longer than the six values written, and their fill is not NaN. Cleared slots
  // can then be told from untouched ones, and the two spare slots show where the clearing stops.
  std::vector<double> statistics(8, 5.0), pvalues(8, 0.5);
  RecordedRequest adf(SeriesTestKind::kAugmentedDickeyFuller, rows);
  adf.request.variant = 1;
  adf.request.unit_root.observations = 60;
  adf.request.lag_list_given = 1;
  adf.request.lag_count = 2;
  adf.request.lags = lags;
  // Two lags of three values need six slots, so four are refused, although two per lag would have
  // fitted. Six is the exact fit that must be accepted next.
  adf.request.result_capacity = 4;
  adf.request.statistics = statistics;
  adf.request.pvalues = pvalues;
  EXPECT_EQ(RunSeriesTest(adf.request), status::kNoResultSpace);
  adf.request.result_capacity = 6;
  // The count goes in as the number of lags and must come back as the number of values, 2 x 3 = 6,
  // even though the test itself refuses the series.
  adf.request.result_count = 2;
  EXPECT_EQ(RunSeriesTest(adf.request), status::kNotComputable);
  EXPECT_EQ(adf.request.result_count, 6);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_TRUE(std::isnan(statistics[i])) << i;
  // The seventh slot lies past the room the caller granted, so its old value must survive the
  // clearing.
  EXPECT_EQ(statistics[6], 5.0);

  RecordedRequest np(SeriesTestKind::kErs, rows);
  np.request.unit_root.ers_switch = ErsVariant::kNgPerron;
  np.request.lag = 2;
  np.request.lag_count = 1;
  // One lag is asked for, but the Ng-Perron tests write six values whatever the lag, so room for
  // two is refused.
  np.request.result_capacity = 2;
  np.request.statistics = statistics;
  np.request.pvalues = pvalues;
  EXPECT_EQ(RunSeriesTest(np.request), status::kNoResultSpace);
  np.request.result_capacity = 6;
  // The earlier runs used the same array and may have left NaN in it. Refilling it makes sure the
  // check below sees the clearing of this run and not that of a previous one.
  std::fill(pvalues.begin(), pvalues.end(), 0.5);
  EXPECT_EQ(RunSeriesTest(np.request), status::kNotComputable);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_TRUE(std::isnan(pvalues[i])) << i;
}

TEST(SeriesTestEngine, KeepFlagsLeaveTheirSlotsAlone) {
  // A runs test that is refused (no mean of the series) writes nothing, so
  // only the engine's clearing could touch the slots, and the flags stop it.
  ModelRows rows = MakeModelRows({.n = 20, .k = 2});
  RecordedRequest r(SeriesTestKind::kRuns, rows);
  r.request.keep_statistics = true;
  r.request.keep_pvalues = true;
  r.request.statistic = 1.5;
  r.request.pvalue = 0.25;
  EXPECT_EQ(RunSeriesTest(r.request), status::kNotComputable);
  // Exact equality is right here because the values must be untouched, not recomputed. Without the
  // two flags the same refusal leaves both slots missing, as the last test of the file shows.
  EXPECT_EQ(r.request.statistic, 1.5);
  EXPECT_EQ(r.request.pvalue, 0.25);
}

TEST(SeriesTestEngine, FindingsGoToTheCallersListOrNowhere) {
  ModelRows rows = MakeModelRows({.n = 20, .k = 3});
  RecordedRequest r(SeriesTestKind::kChow, rows);
  r.request.variant = 1;
  // With n = 20 and k = 3, a break at 3 is on the lower bound, so it is replaced by the middle row
  // 10 and gives exactly one finding.
  r.request.lag = 3;
  // The findings are what this case looks at.
  static_cast<void>(RunSeriesTest(r.request));
  ASSERT_EQ(r.findings.Size(), 1u);
  EXPECT_EQ(r.findings.Items()[0].group, 328);
  EXPECT_EQ(r.findings.Items()[0].number, 501);
  // Message 501 carries the new break and nothing else. Code that reads findings cannot expect a
  // test name in front, as message 502 has.
  ASSERT_EQ(r.findings.Items()[0].argument_count, 1u);
  EXPECT_EQ(std::get<int>(r.findings.Items()[0].arguments[0]), 10);

  // Without a list the engine keeps nothing and still replaces the lag.
  RecordedRequest silent(SeriesTestKind::kChow, rows);
  silent.request.variant = 1;
  silent.request.lag = 3;
  // The recorder still owns a list, but the request no longer points to it. Finding it empty
  // afterwards shows that the engine reports only through this pointer, and that a null one is
  // allowed.
  silent.request.findings = nullptr;
  static_cast<void>(RunSeriesTest(silent.request));
  EXPECT_TRUE(silent.findings.Empty());
  EXPECT_EQ(silent.request.lag, 10);
}

TEST(SeriesTestEngine, TheRegressionTestsNameThemselvesWhenRowsAreTooFew) {
  ModelRows rows = MakeModelRows({.n = 8, .k = 3});
  // Dropping rows 0 to 6 of 8 leaves a single row for three regressors, which is too few for the
  // regression.
  for (std::size_t i = 0; i < 7; ++i) rows.DropRow(i);
  RecordedRequest r(SeriesTestKind::kJarqueBera, rows);
  EXPECT_EQ(RunSeriesTest(r.request), status::kTooFewComplete);
  ASSERT_EQ(r.Messages().size(), 1u);
  EXPECT_EQ(r.Messages()[0].number, 508);
  const MessageText name = std::get<MessageText>(r.Messages()[0].arguments[0]);
  // The message uses the display name, which need not resemble the kind's own name: the
  // Jarque-Bera kind is announced as a normality test.
  EXPECT_EQ(std::string(name.text, static_cast<std::size_t>(name.length)), "Normality test");
}

TEST(SeriesTestEngine, ARefusedTestLeavesItsSlotsMissing) {
  // The runs test without the series' mean cannot run: the slots the
  // engine cleared stay missing, with no number of an earlier test.
  std::vector<double> series = {1.0, -1.0, 2.0, -2.0};
  // The request is built by hand, without the recorder or any model rows. That is enough because
  // the runs test works on the caller's series, given below with its counts.
  SeriesTestRequest request;
  request.test_kind = SeriesTestKind::kRuns;
  request.residual_tests.residual_series = series;
  request.residual_tests.residual_count = 4;
  request.residual_tests.residual_count2 = 4;
  request.statistic = 7.0;
  request.pvalue = 0.5;
  EXPECT_EQ(RunSeriesTest(request), series_test_status::kNotComputable);
  // The status is both returned and stored in the request, and the two must agree so that callers
  // may read either.
  EXPECT_EQ(request.status, series_test_status::kNotComputable);
  EXPECT_TRUE(std::isnan(request.statistic));
  EXPECT_TRUE(std::isnan(request.pvalue));
}

}  // namespace
}  // namespace kestrel::diagnostics_test
