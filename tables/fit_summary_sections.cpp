#include "tables/fit_summary_sections.h"

namespace kestrel {

// The test engine and its tables come with the diagnostics; until then the
// fit summary is written without its test sections.

void WriteMiscStatSectionHook(RunState&, FitSummaryFrame&) {}
void WriteDurbinWatsonSectionHook(RunState&, FitSummaryFrame&) {}
void WriteGodfreySectionHook(RunState&, FitSummaryFrame&) {}
void WriteFirstFitTestSectionsHook(RunState&, FitSummaryFrame&) {}
void WriteIndependenceAndArchSectionsHook(RunState&, FitSummaryFrame&) {}
void WriteDependenceEquationsHook(RunState&, FitSummaryFrame&) {}

}  // namespace kestrel
