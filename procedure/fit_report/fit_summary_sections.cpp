#include "procedure/fit_report/fit_summary_sections.h"

#include <utility>

#include "procedure/fit_report/durbin_watson_section.h"
#include "procedure/fit_report/regression_test_sections.h"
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
  return sections;
}

}  // namespace kestrel
