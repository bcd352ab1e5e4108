#pragma once
// The diagnostic-test sections that WriteFitSummary runs after the fit
// summary itself. The Durbin-Watson section is built
// (tables/durbin_watson_section.h); the tests behind the other hooks are
// not built yet and their hooks write nothing. When a section is built, it
// takes the place of its hook and keeps the hook's contract.
#include "tables/table_writer.h"

namespace kestrel {

struct RunState;

// What the sections share within one WriteFitSummary call.
struct FitSummaryFrame {
  FactoidWriter* summary = nullptr;  // still open until the Durbin-Watson section closes it
  bool first_fit = false;            // the model's ordinary-least-squares fit
};

// MiscStat (LAGDEP, NORMAL): first fit only; the frame closes the fit
// summary before the hook runs. Not built yet: writes nothing.
void WriteMiscStatSectionHook(RunState& run, FitSummaryFrame& frame);
// Durbin-Watson statistics, exact p-values, DWTest; closes the fit summary.
void WriteDurbinWatsonSectionHook(RunState& run, FitSummaryFrame& frame);
// The common request fields and the Godfrey table. Not built yet.
void WriteGodfreySectionHook(RunState& run, FitSummaryFrame& frame);
// First fit only: break points, ChowTest, ResetTest, stationarity group.
// Not built yet.
void WriteFirstFitTestSectionsHook(RunState& run, FitSummaryFrame& frame);
// Independence group and ARCH tables. Not built yet.
void WriteIndependenceAndArchSectionsHook(RunState& run, FitSummaryFrame& frame);
// First fit only: the dependence equations. Not built yet.
void WriteDependenceEquationsHook(RunState& run, FitSummaryFrame& frame);

}  // namespace kestrel
