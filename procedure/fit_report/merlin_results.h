#pragma once
// MERLIN's least-squares results and the distributed-lag report of a fit,
// with its re-reports for lower degrees.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "estimation/residual_errors.h"
#include "procedure/merlin/lag_distribution.h"
#include "tables/fit_summary.h"

namespace kestrel {

struct RunState;
struct ModelEstimation;
struct PdlModel;

// A fit that the lag-distribution report shows and refits for lower
// degrees. `fit.parameters` holds `response_row` values (under ULS and ML
// the regression then the AR estimates) and `fit.matrix` the swept cross
// products of order fit.status.size(), their response row at `response_row`
// and one restriction row after it per multiplier. The report reads the
// fit's statistics from the run state, where the caller has published them.
struct LagReportFit {
  SweptFitView fit;
  std::int32_t response_row = 0;
  std::int32_t rank = 0;
  std::span<const double> multipliers;
  // The residual errors of other coefficients than the fit's own (one pass
  // over the rows); without it a reduced-degree fit shows them as missing.
  std::function<ResidualErrors(std::span<const double> parameters, double sse)> residual_errors;
};

// How one report is titled and what it starts with.
struct LagReportForm {
  // Names the "Estimate" group and heads its fit summaries.
  EstimationTitle title = EstimationTitle::kOrdinaryLeastSquares;
  // The report of the regression given the AR parameters follows the final
  // fit's own summary, so its full-model report shows none.
  bool given_ar = false;
};

// Writes the parameter estimates of the fit shown, whose statistics are
// `statistics`: the full fit first, then each fit with a degree dropped.
using LagReportEstimates =
    std::function<void(RunState& run, const SweptFitView& shown, const FitStatistics& statistics)>;

// The distributed-lag report of a fit: an "Estimate" group with the fit
// summary (up to the R-squares), the parameter estimates and one LagDist
// table per term; then, for each term whose minimum degree is below its
// degree, the same group again after each of its highest polynomial columns
// is swept out of the solved cross products, down to the minimum degree.
// A reduced fit's report reads its own statistics; the run state's stay
// those of the model's fit.
void ReportLagDistribution(RunState& run, const PdlModel& pdl, const LagReportFit& fit,
                           const LagReportForm& form, const LagReportEstimates& write_estimates);

// The OLS results of a MERLIN model: the OLSEst group (or the Estimate
// group of a model with distributed lags) with the fit summary, the
// parameter estimates and the lag distribution of each term.
// The reduced-degree re-reports take their MAE and MAPE from
// `residual_errors` (a pass over the model's rows).
using ResidualErrorsOf = std::function<ResidualErrors(std::span<const double> parameters, double sse)>;
void WriteMerlinOlsResults(RunState& run, const ModelEstimation& estimation,
                           std::span<const std::string> names, const PdlModel* pdl,
                           const ResidualErrorsOf& residual_errors = {});

}  // namespace kestrel
