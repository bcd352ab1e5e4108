#include "procedure/fit_report/fit_summary_sections.h"

#include "procedure/fit_report/break_point_section.h"
#include "procedure/fit_report/durbin_watson_section.h"
#include "procedure/fit_report/stationarity_section.h"
#include "procedure/run_state.h"

namespace kestrel {

// The test engine and its tables come with the diagnostics; until then the
// fit summary is written with the Durbin-Watson section alone.
FitSummarySections FitSummarySectionsOf(RunState& run) {
  FitSummarySections sections;
  // The Durbin-Watson statistics with their exact p-values (DWPROB).
  sections.durbin_watson = [&run](FitSummaryFrame& frame) { WriteDurbinWatsonSection(run, frame); };
  // The unit-root and stationarity tests of STATIONARITY=( ... ).
  sections.stationarity = [&run](FitSummaryFrame&) { WriteStationaritySection(run); };
  // The structural-change break-point tests (BP=), KESTREL only.
  if (run.flags.break_rows != 0 && IsMainProcedure(run)) {
    sections.break_points = [&run](FitSummaryFrame&) { WriteBreakPointSection(run); };
  }
  return sections;
}

}  // namespace kestrel
