#pragma once
// The regression-test sections of the fit summary: MiscStat (Durbin's h or
// t with LAGDEP, the normality test with NORMAL), the Godfrey table (after
// the least-squares fit and after the final autoregressive fit) and, for
// the least-squares fit only, the ChowTest and ResetTest tables. Each runs
// its test through the series test engine on the design rows of the fit
// being reported (run.series_pass_source) and hands the results to its
// table writer in tables/.
#include "tables/fit_summary.h"

namespace kestrel {

struct ModelRunState;

struct RunState;
struct ModelEstimation;

// A model with a lagged dependent variable (LAGDEP): keeps Durbin's
// statistic of the least-squares fit in the run state for the MiscStat
// table, and, unless DW= asks for them, leaves the Durbin-Watson statistics
// out of the report (they are biased towards 2 for such a model). Called
// after the fit's Durbin-Watson order is published.
void PublishLaggedDependentResults(ModelRunState& run, const ModelEstimation& estimation);

struct RegressionTestSections {
  FitSummarySection misc_stat;       // first fit, LAGDEP or NORMAL
  FitSummarySection godfrey;         // GODFREY, every fit written in form B
  FitSummarySection chow_and_reset;  // first fit, CHOW=, PCHOW=, RESET
};

// The sections for the current fit; they share one copy of the fit's rows,
// made when the first of them needs it.
RegressionTestSections RegressionTestSectionsOf(RunState& run);

}  // namespace kestrel
