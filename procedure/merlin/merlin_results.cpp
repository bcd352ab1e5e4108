// The result tables of a MERLIN model's least-squares fit.
#include <algorithm>

#include "design/name_hash.h"
#include "estimation/model_estimation.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "procedure/merlin/lag_distribution.h"
#include "procedure/merlin/merlin_estimation.h"
#include "kernels/packed_storage.h"
#include "kernels/sweep_step.h"
#include "procedure/fit_report/ols_estimates.h"
#include "procedure/run_state.h"
#include "tables/fit_statistics.h"
#include "tables/fit_summary.h"
#include "tables/parameter_estimates.h"
#include "tables/table_writer.h"

namespace kestrel {

namespace {

// Group label of the least-squares results (catalogue group 328) and the
// fit summary's heading (group 0).
constexpr int kOlsGroupLabel = 23;

// The fit as the result tables read it from the run state.
void PublishFit(RunState& run, const OlsFit& ols, const std::vector<double>& durbin_watson) {
  run.fit = ols.statistics;
  run.durbin_watson_order = ols.durbin_watson_order;
  run.durbin_watson_flag = ols.durbin_watson_flag;
  run.fit.durbin_watson_statistics = durbin_watson.empty() ? nullptr : durbin_watson.data();
}

// One report of a fit: the OLSEst group, or for a model with distributed
// lags the "Estimate" group, which also holds the lag distributions.
void WriteEstimateGroup(RunState& run, const OlsFit& ols, const std::vector<double>& durbin_watson,
                        const ParameterNameTexts& names, const PdlModel* pdl) {
  PublishFit(run, ols, durbin_watson);
  void* group = OpenOutputGroup(run.manager, pdl != nullptr ? "Estimate" : "OLSEst",
                                HostOutputTextFromMessage(msg::kProcedure, kOlsGroupLabel));
  // The distributed-lag report shows the summary up to the R-squares only;
  // the serial-correlation sections belong to the plain least-squares report.
  run.report.summary_only = pdl != nullptr;
  WriteFitSummary(run, kOlsSummaryHeading);
  run.report.summary_only = false;
  WriteOlsParameterEstimates(run, ols, names, OlsEstimateRows{});
  if (pdl != nullptr) {
    for (const PdlTermBasis& term : pdl->terms) WriteLagDistTable(run, term, ols);
  }
  CloseOutputGroup(group);
}

// A term whose minimum degree is below its degree is reported again with
// its highest polynomial columns swept out of the solved cross products one
// at a time, down to the minimum degree. Every row stays in the table: a
// dropped column shows as not estimated rather than cutting the table short.
void ReportReducedDegrees(RunState& run, const ModelEstimation& estimation, const PdlTermBasis& term,
                          const ParameterNameTexts& names, const PdlModel& pdl) {
  if (term.minimum_degree >= term.degree) return;
  OlsFit reduced = estimation.ols;
  const int order = static_cast<int>(reduced.status.size());
  const int y = static_cast<int>(reduced.parameters.size());
  if (reduced.matrix.size() < static_cast<std::size_t>(order) * static_cast<std::size_t>(order + 1) / 2) return;
  std::vector<double> work(static_cast<std::size_t>(order));
  const double tolerance = run.singular > 0 ? run.singular : kDefaultSingularTolerance;
  const std::vector<double> no_durbin_watson;
  for (int k = term.degree; k > term.minimum_degree; --k) {
    const int column = term.first_column + k;
    if (column >= order || reduced.status[static_cast<std::size_t>(column)] != kSweepSwept) continue;
    SweepStep(reduced.matrix, column, order, std::span<char>(reduced.status.data(), reduced.status.size()), work,
              tolerance);
    if (reduced.status[static_cast<std::size_t>(column)] != kSweepNotSwept) continue;
    const auto at = [&reduced](int i, int j) { return reduced.matrix[static_cast<std::size_t>(PackedIndex(i, j))]; };
    reduced.error_df += 1;
    reduced.rank -= 1;
    reduced.sse = std::max(0.0, at(y, y));
    for (int j = 0; j < y; ++j) reduced.parameters[static_cast<std::size_t>(j)] = at(y, j);
    FitStatistics& statistics = reduced.statistics;
    statistics.sse = reduced.sse;
    statistics.error_df = reduced.error_df;
    statistics.parameter_count = reduced.rank;
    ComputeFitStatistics(statistics, reduced.sse);
    statistics.root_mse = RootMse(statistics.mse, statistics.error_df);
    reduced.mse = statistics.mse;
    WriteEstimateGroup(run, reduced, no_durbin_watson, names, &pdl);
  }
}

}  // namespace

void WriteMerlinOlsResults(RunState& run, const ModelEstimation& estimation, std::span<const std::string> names,
                           const PdlModel* pdl) {
  const ParameterNameTexts buffers(names);
  run.report.ols_stage = true;
  WriteEstimateGroup(run, estimation.ols, estimation.residuals.durbin_watson, buffers, pdl);
  if (pdl != nullptr) {
    for (const PdlTermBasis& term : pdl->terms) ReportReducedDegrees(run, estimation, term, buffers, *pdl);
    // What the later stages read is the full model's fit.
    PublishFit(run, estimation.ols, estimation.residuals.durbin_watson);
  }
  run.report.ols_stage = false;
}

}  // namespace kestrel
