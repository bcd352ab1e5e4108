#include "tables/fit_summary_sections.h"

#include "module/host/messages.h"
#include "module/host/output.h"
#include "procedure/run_state.h"
#include "tables/durbin_watson_section.h"

namespace kestrel {

// The test engine and its tables come with the diagnostics; until then the
// fit summary is written without its test sections.

void WriteMiscStatSectionHook(RunState&, FitSummaryFrame&) {}
// The Durbin-Watson statistics with their exact p-values (DWPROB).
void WriteDurbinWatsonSectionHook(RunState& run, FitSummaryFrame& frame) {
  WriteDurbinWatsonSection(run, frame);
}
void WriteGodfreySectionHook(RunState&, FitSummaryFrame&) {}
void WriteFirstFitTestSectionsHook(RunState&, FitSummaryFrame&) {}
void WriteIndependenceAndArchSectionsHook(RunState&, FitSummaryFrame&) {}
void WriteDependenceEquationsHook(RunState&, FitSummaryFrame&) {}

}  // namespace kestrel
