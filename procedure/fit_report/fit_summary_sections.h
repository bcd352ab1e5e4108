#pragma once
// The diagnostic-test sections that the fit summary runs after itself, as
// the procedure fills them for the current model. The Durbin-Watson section
// (procedure/fit_report/durbin_watson_section.h) and the regression tests
// (procedure/fit_report/regression_test_sections.h) are built; the entries
// of the tests not built yet stay empty, so they write nothing. When a
// section is built, it fills its entry and keeps the contract that
// tables/fit_summary.h states for it.
#include "tables/fit_summary.h"

namespace kestrel {

struct RunState;

FitSummarySections FitSummarySectionsOf(RunState& run);

}  // namespace kestrel
