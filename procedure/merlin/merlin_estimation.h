#pragma once
// MERLIN's road through one MODEL statement in one BY group: the group's
// rows read through the model's read layout, the regression fit, and its
// result tables.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "estimation/model_row_source.h"
#include "estimation/residual_errors.h"
#include "interface/statements.h"
#include "procedure/merlin/lag_distribution.h"
#include "tables/fit_summary.h"

namespace kestrel {

struct RunState;
struct ModelEstimation;
struct PdlModel;

// One observation of the current BY group as a raw row: the intercept value
// 1, the MODEL's variables in statement order and the response, moved
// through the model's read layout. False at the end of the group.
bool FetchMerlinRow(RunState& run, void* layout, std::span<double> row);

// Reads the current BY group's raw rows of `width` values into `rows`.
// False (and `rows` left empty) when the group needs more than
// `byte_limit` bytes: the passes then read the data set again.
bool ReadMerlinGroupRows(RunState& run, void* layout, int width, std::int64_t byte_limit,
                         std::vector<double>& fetch_row, std::vector<double>& rows);

// The rows of a group too large to keep: every pass re-reads the group
// from the input data set.
class DataSetModelRows final : public ModelRowSource {
 public:
  DataSetModelRows(RunState& run, void* layout, int width)
      : run_(run), layout_(layout), fetch_(static_cast<std::size_t>(width > 0 ? width : 1), 0.0) {}
  void Rewind() override;
  bool Next(std::span<double> row) override;

 private:
  RunState& run_;
  void* layout_;
  std::vector<double> fetch_;
};

// Names of the design columns: the intercept, each regressor (a
// distributed-lag variable replaced by its degree labels), the response.
std::vector<std::string> MerlinColumnNames(RunState& run, const nuv::ParsedStatement& model,
                                           const PdlModel* pdl);

// Fills the run state's result-table options from the decoded flags.
void FillMerlinReportOptions(RunState& run);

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

// Writes the parameter estimates of the fit shown: the full fit first, then
// each fit with a degree dropped.
using LagReportEstimates = std::function<void(RunState& run, const SweptFitView& shown)>;

// The distributed-lag report of a fit: an "Estimate" group with the fit
// summary (up to the R-squares), the parameter estimates and one LagDist
// table per term; then, for each term whose minimum degree is below its
// degree, the same group again after each of its highest polynomial columns
// is swept out of the solved cross products, down to the minimum degree.
// The run state's fit statistics are as before when it returns.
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

// Fits one MERLIN MODEL statement in the current BY group; leaves the
// model's status in the step status.
void EstimateMerlinModel(RunState& run, nuv::ParsedStatement* statement);

}  // namespace kestrel
