// The registry of the series tests: one line per test kind, naming the
// procedure its own file defines. RunSeriesTest finds every kind here.
#include <algorithm>
#include <array>
#include <span>

#include "diagnostics/series_test_procedure.h"

namespace kestrel {

extern const SeriesTestProcedure kChowTestProcedure;
extern const SeriesTestProcedure kResetTestProcedure;
extern const SeriesTestProcedure kGodfreyTestProcedure;
extern const SeriesTestProcedure kPhillipsPerronTestProcedure;
extern const SeriesTestProcedure kJarqueBeraTestProcedure;
extern const SeriesTestProcedure kRecursiveResidualsTestProcedure;
extern const SeriesTestProcedure kCusumOfSquaresTestProcedure;
extern const SeriesTestProcedure kBlusResidualsTestProcedure;
extern const SeriesTestProcedure kKpssTestProcedure;
extern const SeriesTestProcedure kArchQLmTestProcedure;
extern const SeriesTestProcedure kLeeKingTestProcedure;
extern const SeriesTestProcedure kWongLiTestProcedure;
extern const SeriesTestProcedure kBdsTestProcedure;
extern const SeriesTestProcedure kRankVonNeumannTestProcedure;
extern const SeriesTestProcedure kRunsTestProcedure;
extern const SeriesTestProcedure kTurningPointsTestProcedure;
extern const SeriesTestProcedure kDickeyFullerTestProcedure;
extern const SeriesTestProcedure kErsTestProcedure;
extern const SeriesTestProcedure kExactDurbinWatsonTestProcedure;

namespace {

// In the order of the kinds' codes (kind 9 runs nothing and has none).
const std::array<const SeriesTestProcedure*, 19> kRegistered = {
    &kChowTestProcedure,
    &kResetTestProcedure,
    &kGodfreyTestProcedure,
    &kPhillipsPerronTestProcedure,
    &kJarqueBeraTestProcedure,
    &kRecursiveResidualsTestProcedure,
    &kCusumOfSquaresTestProcedure,
    &kBlusResidualsTestProcedure,
    &kKpssTestProcedure,
    &kArchQLmTestProcedure,
    &kLeeKingTestProcedure,
    &kWongLiTestProcedure,
    &kBdsTestProcedure,
    &kRankVonNeumannTestProcedure,
    &kRunsTestProcedure,
    &kTurningPointsTestProcedure,
    &kDickeyFullerTestProcedure,
    &kErsTestProcedure,
    &kExactDurbinWatsonTestProcedure,
};

// Kinds 0, 9 and the numbers no test has: nothing to check, nothing to run.
const SeriesTestProcedure kRunsNothing{};

}  // namespace

const SeriesTestProcedure& SeriesTestProcedureOf(SeriesTestKind kind) {
  const auto found = std::find_if(
      kRegistered.begin(), kRegistered.end(),
      [kind](const SeriesTestProcedure* procedure) { return procedure->kind == kind; });
  return found != kRegistered.end() ? **found : kRunsNothing;
}

std::span<const SeriesTestProcedure* const> RegisteredSeriesTests() { return kRegistered; }

}  // namespace kestrel
