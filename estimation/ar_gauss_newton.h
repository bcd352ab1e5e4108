#pragma once
// Unconditional least squares and maximum likelihood for regression with
// autoregressive errors, without an outside optimiser: Gauss-Newton
// iterations on the regression and AR parameters together. Each iteration
// makes one derivative-mode pass (estimation/ar_gauss_newton_pass.h) at
// the current parameters, sweeps its cross products and takes the step
// from the swept residual row. A step that leaves the stationary region is
// halved until the AR polynomial is stationary again; a step that makes the
// objective worse is halved inside the next pass. The iterations stop when
// the largest relative change of a parameter falls below CONVERGE= or at
// MAXITER=.
#include "estimation/ar_errors_estimation.h"
#include "module/machine_constants.h"

namespace kestrel {

// The step halving that keeps the AR part stationary gives up when the
// step has shrunk to this relative change.
inline constexpr double kSmallestStationaryStep = machine::kEpsilonTimes4Decimal;

// Runs after the preliminary Yule-Walker step has left its lags and
// estimates in `out` (the start of the AR part; the regression starts from
// the OLS estimates, or from the plan's start values when given). Fills the
// final fit of `out` and leaves any failure in out.step_status.
void EstimateArErrorsByGaussNewton(const OlsModel& model, const OlsFit& ols, const ArErrorsPlan& plan,
                                   ModelRowSource& rows, OlsWork& work, ArErrorsWork& ar_work,
                                   ArErrorsFit& out);

}  // namespace kestrel
