#include "procedure/fit_report/fit_summary_sections.h"

#include <utility>

#include "procedure/fit_report/break_point_section.h"
#include "procedure/fit_report/dependence_section.h"
#include "procedure/fit_report/durbin_watson_section.h"
#include "procedure/fit_report/independence_arch_section.h"
#include "procedure/fit_report/regression_test_sections.h"
#include "procedure/fit_report/stationarity_section.h"
#include "procedure/run_state.h"

namespace kestrel {

// The sections whose tests are not built yet stay empty and write nothing.
FitSummarySections FitSummarySectionsOf(RunState& run) {
  FitSummarySections sections;
  // The Durbin-Watson statistics with their exact p-values (DWPROB).
  sections.durbin_watson = [&run](FitSummaryFrame& frame) { WriteDurbinWatsonSection(run, frame); };
  // MiscStat, Godfrey, ChowTest and ResetTest.
  RegressionTestSections regression = RegressionTestSectionsOf(run);
  sections.misc_stat = std::move(regression.misc_stat);
  sections.godfrey = std::move(regression.godfrey);
  sections.first_fit_tests = std::move(regression.chow_and_reset);
  // The unit-root and stationarity tests of STATIONARITY=( ... ).
  sections.stationarity = [&run](FitSummaryFrame&) { WriteStationaritySection(run); };
  // The structural-change break-point tests (BP=), KESTREL only.
  if (run.flags.break_rows != 0 && IsMainProcedure(run)) {
    sections.break_points = [&run](FitSummaryFrame&) { WriteBreakPointSection(run); };
  }
  // BDS, VNRRANK, RUNS, TP and ARCHTEST.
  sections.independence_and_arch = [&run](FitSummaryFrame& frame) {
    WriteIndependenceAndArchSection(run, frame);
  };
  // The equations of the columns the least-squares sweep left out.
  if (run.dependence_columns != nullptr) {
    sections.dependence_equations = [&run](FitSummaryFrame&) { WriteDependenceSection(run); };
  }
  return sections;
}

}  // namespace kestrel
