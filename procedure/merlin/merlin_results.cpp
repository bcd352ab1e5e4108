// The result tables of a MERLIN model's least-squares fit.
#include <algorithm>

#include "design/name_hash.h"
#include "estimation/model_estimation.h"
#include "module/host/messages.h"
#include "module/host/output.h"
#include "procedure/merlin/lag_distribution.h"
#include "procedure/merlin/merlin_estimation.h"
#include "procedure/run_state.h"
#include "tables/fit_summary.h"
#include "tables/parameter_estimates.h"
#include "tables/table_writer.h"

namespace kestrel {

namespace {

// Group label of the least-squares results (catalogue group 328) and the
// fit summary's heading (group 0).
constexpr int kOlsGroupLabel = 23;

// The fit as the result tables read it from the run state.
void PublishFit(RunState& run, const ModelEstimation& estimation) {
  const OlsFit& ols = estimation.ols;
  run.fit = ols.statistics;
  run.durbin_watson_order = ols.durbin_watson_order;
  run.durbin_watson_flag = ols.durbin_watson_flag;
  run.fit.durbin_watson_statistics =
      estimation.residuals.durbin_watson.empty() ? nullptr : estimation.residuals.durbin_watson.data();
}

// Name buffers over the column names, alive while the tables are written.
struct NameBuffers {
  explicit NameBuffers(std::span<const std::string> names) : texts(names.begin(), names.end()) {
    for (std::string& text : texts) {
      const auto length = static_cast<std::int16_t>(std::min<std::size_t>(text.size(), INT16_MAX));
      buffers.push_back(NameBuffer{length, length, text.data()});
    }
  }
  std::int32_t Longest() const {
    std::size_t longest = 0;
    for (const std::string& text : texts) longest = std::max(longest, text.size());
    return static_cast<std::int32_t>(longest);
  }
  std::vector<std::string> texts;
  std::vector<NameBuffer> buffers;
};

void WriteEstimates(RunState& run, const ModelEstimation& estimation, const NameBuffers& names) {
  const OlsFit& ols = estimation.ols;
  const std::int32_t regressors = static_cast<std::int32_t>(ols.parameters.size());
  std::vector<double> estimates(ols.parameters);
  std::vector<double> std_errors(static_cast<std::size_t>(regressors), 0.0);
  ParameterEstimatesInput input;
  input.d = regressors;
  input.m = regressors + 1;
  input.df = ols.error_df;
  input.estimates = estimates;
  input.std_errors = std_errors;
  input.covariance = ols.matrix.empty() ? nullptr : ols.matrix.data();
  input.status = std::span<const char>(ols.status.data(), ols.status.size());
  input.pivot_diagonal = ols.raw_ss;
  input.corrected_ss = ols.corrected_ss;
  input.parameter_names = names.buffers;
  input.design_columns = regressors + 1;
  input.name_print_width = run.name_print_width;
  input.longest_regressor_name = names.Longest();
  WriteParameterEstimates(run, input);
}

}  // namespace

void WriteMerlinOlsResults(RunState& run, const ModelEstimation& estimation, std::span<const std::string> names,
                           const PdlModel* pdl) {
  const bool distributed_lags = pdl != nullptr;
  PublishFit(run, estimation);
  const NameBuffers buffers(names);
  run.report.ols_stage = true;
  // A model with distributed lags reports its fit in the "Estimate" group,
  // where the lag distribution of each term belongs too.
  void* group = OpenOutputGroup(run.manager, distributed_lags ? "Estimate" : "OLSEst",
                                HostOutputTextFromMessage(msg::kProcedure, kOlsGroupLabel));
  // The distributed-lag report shows the summary up to the R-squares only;
  // the serial-correlation sections belong to the plain least-squares report.
  run.report.summary_only = distributed_lags;
  WriteFitSummary(run, kOlsSummaryHeading);
  run.report.summary_only = false;
  WriteEstimates(run, estimation, buffers);
  if (distributed_lags) {
    for (const PdlTermBasis& term : pdl->terms) WriteLagDistTable(run, term, estimation.ols);
  }
  CloseOutputGroup(group);
  run.report.ols_stage = false;
}

}  // namespace kestrel
