#pragma once
// The autoregressive-error road of a KESTREL or MERLIN model: the
// Yule-Walker plan from the decoded MODEL settings, the fit, the ARResults
// group with the preliminary Yule-Walker step and the FinalModel group with
// the fit summary and the parameter estimates including the AR rows.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "estimation/ar_errors_estimation.h"
#include "tables/fit_summary.h"
#include "tables/parameter_estimates_input.h"

namespace nuv {
struct ParsedStatement;
}

namespace kestrel {

struct RunState;
struct ModelRunState;

// The AR lags of the MODEL statement's NLAG= list, ascending and unique.
std::vector<int> ModelArLags(const nuv::ParsedStatement& model);

// The plan the decoded settings ask for: the method (YW, ITYW, ULS, ML),
// MAXITER=, CONVERGE=, BACKSTEP and SLSTAY=.
ArErrorsPlan BuildArErrorsPlan(const ModelRunState& run, const nuv::ParsedStatement& model);

// Completes the final parameter-estimates input with the driver's row names
// (KESTREL: regressor rows and CLASS columns; MERLIN: a name per position).
// The input's estimates hold the regression positions then the AR positions.
using ArRowNamer = std::function<void(ParameterEstimatesInput&)>;

// Writes the TEST tables of the final fit, after its parameter estimates.
// The estimation the final fit's report is headed by (Yule-Walker, ULS or
// ML).
EstimationTitle ArFitTitle(const ArErrorsFit& fit);

using FinalFitTestWriter = std::function<void(RunState&, const ArErrorsFit&)>;

// What the driver adds to the report of the final fit.
struct FinalFitReporting {
  ArRowNamer name_rows;
  FinalFitTestWriter write_tests;  // none: the model has no TEST tables
  // The label of each restriction row of the fit, in row order (KESTREL:
  // its RESTRICT equations; MERLIN: the distributed-lag end restrictions,
  // then its RESTRICT equations). The final estimates show each row's
  // multiplier as the least-squares fit's do; without a label for every
  // row they show none.
  std::vector<std::string> restriction_labels;
};

// The body of the AR hook: fits the model, writes its groups when printing
// and leaves the AR fit's MSE and swept cross products in `estimation`.
// Returns the step status.
[[nodiscard]] std::int32_t EstimateAndReportArErrors(RunState& run, const nuv::ParsedStatement& model,
                                                     const OlsModel& ols_model, ModelRowSource& rows,
                                                     OlsWork& work, ModelEstimation& estimation,
                                                     const FinalFitReporting& reporting);

// The preliminary fit of a GARCH-family model with AR errors: one
// Yule-Walker pass over the transformed rows gives the regression and AR
// start values of the likelihood (METHOD= does not apply); the ARResults
// group shows the preliminary step when printing. Returns the step status.
[[nodiscard]] std::int32_t EstimatePreliminaryArFit(RunState& run, const nuv::ParsedStatement& model,
                                                    const OlsModel& ols_model, ModelRowSource& rows,
                                                    OlsWork& work, ModelEstimation& estimation,
                                                    ArErrorsFit& fit);

}  // namespace kestrel
